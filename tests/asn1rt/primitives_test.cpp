#include <gtest/gtest.h>
#include "asn1rt/asn1rt.h"
TEST(Smoke, Builds) { ASN1Context ctx; EXPECT_EQ(ctx.getStatus(), 0); }

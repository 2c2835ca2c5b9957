// The whole ASN.1 run-time interface: include this from generated code.
#ifndef ASN1RT_ASN1RT_H
#define ASN1RT_ASN1RT_H

#include "asn1rt/types.h"
#include "asn1rt/context.h"
#include "asn1rt/ber.h"
#include "asn1rt/util.h"
#include "asn1rt/classes.h"

#endif  // ASN1RT_ASN1RT_H

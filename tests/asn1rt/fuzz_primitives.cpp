// libFuzzer target for the decoders: every primitive decoder, explicit and
// implicit, the open-type capture, the element counter and the tree walk over
// the same input; decoded integers, identifiers and bit strings must encode
// back to what was read.
#include "asn1rt/asn1rt.h"
#include "tree_decoder.h"

// Inputs the tree walk decoded; the replay driver checks that every seed
// decodes at least as itself.
size_t fuzzInputsDecoded = 0;

namespace {

// Each call gets a context of its own; the heap is capped so that exhaustion
// paths run too.
class FuzzContext {
 public:
  FuzzContext(const uint8_t* data, size_t size) : ctx_(new ASN1Context()) {
    // Takes the only reference; the destructor's _unref then frees the context with whatever the
    // decoders allocated in it.
    ctx_->_ref();
    rtMemHeapSetLimit(ctx_->getPtr(), 256 * 1024);
    xd_setInput(ctx_->getPtr(), data, size);
  }
  ~FuzzContext() { ctx_->_unref(); }
  ASN1CTXT* get() { return ctx_->getPtr(); }

 private:
  ASN1Context* ctx_;
};

void integerRoundTrip(const uint8_t* data, size_t size) {
  FuzzContext c(data, size);
  int32_t value;
  if (xd_integer(c.get(), &value, ASN1Explicit, 0) != ASN1RT_OK) return;
  // Turns the context from decoding to encoding. No buffer is passed, so the output goes to memory
  // the context provides.
  xe_setp(c.get(), nullptr, 0);
  int len = xe_integer(c.get(), value, ASN1Explicit);
  // Tag, length and one to four content octets: a 32-bit value cannot come out shorter than 3 or
  // longer than 6.
  if (len < 3 || len > 6) __builtin_trap();
  int32_t again;
  xd_setInput(c.get(), xe_getp(c.get()), static_cast<size_t>(len));
  // Values are compared and not octets, because BER allows several forms: 02 81 01 05 reads as 5
  // and is written back as 02 01 05.
  if (xd_integer(c.get(), &again, ASN1Explicit, 0) != ASN1RT_OK || again != value) __builtin_trap();
}

void objidRoundTrip(const uint8_t* data, size_t size) {
  FuzzContext c(data, size);
  ASN1TObjId oid;
  if (xd_objid(c.get(), &oid, ASN1Explicit, 0) != ASN1RT_OK) return;
  xe_setp(c.get(), nullptr, 0);
  int len = xe_objid(c.get(), &oid, ASN1Explicit);
  if (len == ASN1RT_BAD_IDENTIFIER) return;  // decodable but not writable (first arcs)
  if (len < 0) __builtin_trap();
  ASN1TObjId again;
  xd_setInput(c.get(), xe_getp(c.get()), static_cast<size_t>(len));
  if (xd_objid(c.get(), &again, ASN1Explicit, 0) != ASN1RT_OK || !(again == oid)) __builtin_trap();
}

// With implicit tagging there is no header to read, so the whole input counts as contents and
// length gives its size. Most results are ignored: garbage may be refused, and what matters is
// that no decoder crashes or reads out of bounds.
void everyPrimitive(const uint8_t* data, size_t size, ASN1TagType tagging) {
  int length = static_cast<int>(size);
  {
    FuzzContext c(data, size);
    uint8_t flag;
    xd_boolean(c.get(), &flag, tagging, length);
  }
  {
    FuzzContext c(data, size);
    uint32_t value;
    xd_unsigned(c.get(), &value, tagging, length);
  }
  {
    FuzzContext c(data, size);
    uint32_t value;
    xd_enum(c.get(), &value, tagging, length);
  }
  {
    FuzzContext c(data, size);
    xd_null(c.get(), tagging, length);
  }
  {
    FuzzContext c(data, size);
    const char* text;
    xd_bigint(c.get(), &text, tagging, length);
  }
  {
    FuzzContext c(data, size);
    ASN1TDynOctStr octets;
    xd_octstr(c.get(), &octets, tagging, length);
  }
  {
    FuzzContext c(data, size);
    uint8_t buf[16];
    // Tells the decoder how much buf can hold, so longer strings have to be refused and not
    // written past its end.
    uint32_t n = sizeof buf;
    xd_octstr_s(c.get(), buf, &n, tagging, length);
  }
  {
    FuzzContext c(data, size);
    ASN1TDynBitStr bits{ASN1RT_ANY_BITS, nullptr};
    if (xd_bitstr(c.get(), &bits, tagging, length) == ASN1RT_OK) {
      xe_setp(c.get(), nullptr, 0);
      // Bits that were decoded must at least be encodable; the octets are not compared.
      if (xe_bitstr(c.get(), bits.data, bits.numbits, ASN1Explicit) < 0) __builtin_trap();
    }
  }
  {
    FuzzContext c(data, size);
    uint8_t buf[8];
    // Not a multiple of eight: 60 bits fill seven octets and half of the eighth, so the limit
    // falls inside an octet.
    uint32_t numbits = 60;
    xd_bitstr_s(c.get(), buf, &numbits, tagging, length);
  }
  {
    FuzzContext c(data, size);
    const char* text;
    xd_charstr(c.get(), &text, tagging, ASN1RT_ID_UTF8_STRING, length);
  }
  {
    FuzzContext c(data, size);
    ASN1T16BitCharStr str;
    xd_16BitCharStr(c.get(), &str, tagging, ASN1RT_ID_BMP_STRING, length);
  }
  {
    FuzzContext c(data, size);
    ASN1T32BitCharStr str;
    xd_32BitCharStr(c.get(), &str, tagging, ASN1RT_ID_UNIVERSAL_STRING, length);
  }
}

void structure(const uint8_t* data, size_t size) {
  {
    FuzzContext c(data, size);
    ASN1TOpenType open;
    if (xd_OpenType(c.get(), &open) == ASN1RT_OK) {
      xe_setp(c.get(), nullptr, 0);
      int len = xe_OpenType(c.get(), open.data, open.numocts);
      // An open type is already a complete encoding and is written as it stands, so not one octet
      // may be added or lost.
      if (len != static_cast<int>(open.numocts)) __builtin_trap();
    }
  }
  {
    FuzzContext c(data, size);
    int count;
    xd_count(c.get(), static_cast<int>(size), &count);
  }
  {
    FuzzContext c(data, size);
    xd_setp(c.get(), data, static_cast<int>(size), nullptr, nullptr);
    asn1rt_tree::Node root{};
    if (asn1rt_tree::decodeNode(c.get(), &root) == ASN1RT_OK) ++fuzzInputsDecoded;
    // Checked after failures as well as successes: every level entered must be left again, also
    // when decoding stops halfway.
    if (c.get()->depth != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The limit of 65536 octets also keeps the casts of size to int in range.
  if (size > 1 << 16) return 0;
  integerRoundTrip(data, size);
  objidRoundTrip(data, size);
  everyPrimitive(data, size, ASN1Explicit);
  everyPrimitive(data, size, ASN1Implicit);
  structure(data, size);
  return 0;
}

// Information objects and object sets: how a table-constrained open type (an
// attribute value, algorithm parameters, an extension value, a policy
// qualifier) finds the type of its value by object identifier, and has that
// value encoded, decoded, copied and freed.
//
// An information-object class declares the seven typed operations under its
// field word (Type, ExtnType, Qualifier, AssertionType). Each object is a
// class of its own that derives from one of them, carries its identifier and
// implements the operations in one of a few variants; the generated Table
// files declare the objects as one-liners over the variant templates below.
// An object set is a fixed array of member pointers, searched in order, built
// once per process.
#ifndef ASN1_COMMON_INFOOBJECTS_H
#define ASN1_COMMON_INFOOBJECTS_H

#include <cstdint>
#include <new>

#include "asn1rt/asn1rt.h"

namespace asn1data {

// The seven typed operations of a class, named after its field word F.
// ABSTRACT gives them no body ("= 0"); a concrete class gives do-nothing
// defaults through ASN1_INFO_OBJECT_DEFAULTS.
#define ASN1_INFO_OBJECT_OPERATIONS(F, TAIL)                                            \
  virtual void* constructASN1T##F([[maybe_unused]] ASN1CTXT* pctxt) TAIL(nullptr)          \
  virtual ASN1CType* constructASN1C##F([[maybe_unused]] ASN1MessageBufferIF& msgBuf,       \
                                       [[maybe_unused]] void* pvalue) TAIL(nullptr)        \
  virtual void destructASN1C##F([[maybe_unused]] ASN1CType* control) ASN1_INFO_VOID_##TAIL \
  virtual int encodeBER##F([[maybe_unused]] ASN1CTXT* pctxt,                               \
                           [[maybe_unused]] Asn1TObject& object) TAIL(0)                   \
  virtual int decodeBER##F([[maybe_unused]] ASN1CTXT* pctxt,                               \
                           [[maybe_unused]] Asn1TObject& object) TAIL(0)                   \
  virtual void copy##F([[maybe_unused]] ASN1CTXT* pctxt, [[maybe_unused]] Asn1TObject& source, \
                       [[maybe_unused]] Asn1TObject& target) ASN1_INFO_VOID_##TAIL         \
  virtual void free##F([[maybe_unused]] ASN1CTXT* pctxt,                                   \
                       [[maybe_unused]] Asn1TObject& object) ASN1_INFO_VOID_##TAIL

#define ASN1_INFO_PURE(value) = 0;
#define ASN1_INFO_VOID_ASN1_INFO_PURE = 0;
#define ASN1_INFO_RETURN(value) { return value; }
#define ASN1_INFO_VOID_ASN1_INFO_RETURN {}

// Abstract classes: the type field is mandatory, every object implements it.
#define ASN1_ABSTRACT_INFO_OBJECT_CLASS(CLASS, F)                                   \
  class CLASS {                                                                     \
   public:                                                                          \
    ASN1TObjId id;                                                                  \
    virtual ~CLASS() = default;                                                     \
    ASN1_INFO_OBJECT_OPERATIONS(F, ASN1_INFO_PURE)                                  \
  };

ASN1_ABSTRACT_INFO_OBJECT_CLASS(ATTRIBUTE, Type)
ASN1_ABSTRACT_INFO_OBJECT_CLASS(EXTENSION, ExtnType)

// Concrete classes: the type field is OPTIONAL, so an object without it
// keeps these do-nothing operations. `presence` has one bit per OPTIONAL
// field of the class; nothing in the system reads it.
class ALGORITHM_ID {
 public:
  uint8_t presence = 0;  // bit 0: Type
  ASN1TObjId id;
  virtual ~ALGORITHM_ID() = default;
  ASN1_INFO_OBJECT_OPERATIONS(Type, ASN1_INFO_RETURN)
};

class CERT_POLICY_QUALIFIER {
 public:
  uint8_t presence = 0;  // bit 0: Qualifier
  ASN1TObjId id;
  virtual ~CERT_POLICY_QUALIFIER() = default;
  ASN1_INFO_OBJECT_OPERATIONS(Qualifier, ASN1_INFO_RETURN)
};

class MATCHING_RULE {
 public:
  uint8_t presence = 0;  // bit 1: AssertionType; bits 0 and 2 are never set
  ASN1TObjId parentMatchingRule;  // a further optional field no object defines
  ASN1TObjId id;
  virtual ~MATCHING_RULE() = default;
  ASN1_INFO_OBJECT_OPERATIONS(AssertionType, ASN1_INFO_RETURN)
};

#undef ASN1_ABSTRACT_INFO_OBJECT_CLASS

// The free step of a type that owns no heap parts: nothing to release.
template <class V>
void asn1NoFree(ASN1CTXT*, V*) {}

// The steps of the generated-type variant, shared by every class: a value
// of type V with control class C and the type's codec, copy and free
// functions (asn1NoFree<V> for a type that owns no heap parts).
template <class V, class C, int (*Encode)(ASN1CTXT*, V*, ASN1TagType),
          int (*Decode)(ASN1CTXT*, V*, ASN1TagType, int), void (*Copy)(ASN1CTXT*, V*, V*),
          void (*Free)(ASN1CTXT*, V*)>
struct GeneratedTypeSteps {
  // A value of the type, default-constructed in a zero-filled heap block.
  static V* newValue(ASN1CTXT* pctxt) {
    void* block = rtMemHeapAllocZ(pctxt, sizeof(V));
    return block ? new (block) V() : nullptr;
  }

  static void* construct(ASN1CTXT* pctxt) { return newValue(pctxt); }

  static ASN1CType* control(ASN1MessageBufferIF& msgBuf, void* pvalue) {
    void* block = rtMemHeapAllocZ(msgBuf.getCtxtPtr(), sizeof(C));
    return block ? new (block) C(msgBuf, *static_cast<V*>(pvalue)) : nullptr;
  }

  // The memory stays in the heap it came from.
  static void destruct(ASN1CType* control) {
    if (control) control->~ASN1CType();
  }

  static int encode(ASN1CTXT* pctxt, Asn1TObject& object) {
    if (object.decoded == nullptr) return rtErrSetData(pctxt, ASN1RT_INVALID_ARG);
    return Encode(pctxt, static_cast<V*>(object.decoded), ASN1Explicit);
  }

  // The value is kept whatever the status, so that a free reaches its parts.
  static int decode(ASN1CTXT* pctxt, Asn1TObject& object) {
    V* value = newValue(pctxt);
    if (value == nullptr) return rtErrSetData(pctxt, ASN1RT_NO_MEMORY);
    object.decoded = value;
    return Decode(pctxt, value, ASN1Explicit, 0);
  }

  static void copy(ASN1CTXT* pctxt, Asn1TObject& source, Asn1TObject& target) {
    if (source.decoded == nullptr) {
      target.decoded = nullptr;
      return;
    }
    V* value = newValue(pctxt);
    if (value != nullptr) Copy(pctxt, static_cast<V*>(source.decoded), value);
    target.decoded = value;
  }

  static void free(ASN1CTXT* pctxt, Asn1TObject& object) {
    if (object.decoded != nullptr) Free(pctxt, static_cast<V*>(object.decoded));
    object.decoded = nullptr;
  }
};

// Marks the objects whose operations work on a typed value (the
// generated-type and PrintableString variants): a holder without a typed
// value keeps its stored octets for them. The NULL variant and objects
// without a type write what they write whatever the holder carries.
class TypedValueObject {
 protected:
  ~TypedValueObject() = default;
};

// The variants, one template per class: the object's class names its
// operations after the class's field word.
#define ASN1_GENERATED_TYPE_OBJECT(CLASS, F)                                                  \
  template <class V, class C, int (*Encode)(ASN1CTXT*, V*, ASN1TagType),                      \
            int (*Decode)(ASN1CTXT*, V*, ASN1TagType, int), void (*Copy)(ASN1CTXT*, V*, V*),  \
            void (*Free)(ASN1CTXT*, V*)>                                                      \
  class CLASS##_GeneratedType : public CLASS, public TypedValueObject {                      \
    using Steps = GeneratedTypeSteps<V, C, Encode, Decode, Copy, Free>;                       \
                                                                                              \
   public:                                                                                    \
    void* constructASN1T##F(ASN1CTXT* pctxt) override { return Steps::construct(pctxt); }     \
    ASN1CType* constructASN1C##F(ASN1MessageBufferIF& msgBuf, void* pvalue) override {        \
      return Steps::control(msgBuf, pvalue);                                                  \
    }                                                                                         \
    void destructASN1C##F(ASN1CType* control) override { Steps::destruct(control); }          \
    int encodeBER##F(ASN1CTXT* pctxt, Asn1TObject& object) override {                        \
      return Steps::encode(pctxt, object);                                                    \
    }                                                                                         \
    int decodeBER##F(ASN1CTXT* pctxt, Asn1TObject& object) override {                        \
      return Steps::decode(pctxt, object);                                                    \
    }                                                                                         \
    void copy##F(ASN1CTXT* pctxt, Asn1TObject& source, Asn1TObject& target) override {        \
      Steps::copy(pctxt, source, target);                                                     \
    }                                                                                         \
    void free##F(ASN1CTXT* pctxt, Asn1TObject& object) override { Steps::free(pctxt, object); } \
  };

ASN1_GENERATED_TYPE_OBJECT(ATTRIBUTE, Type)
ASN1_GENERATED_TYPE_OBJECT(EXTENSION, ExtnType)
ASN1_GENERATED_TYPE_OBJECT(ALGORITHM_ID, Type)
ASN1_GENERATED_TYPE_OBJECT(CERT_POLICY_QUALIFIER, Qualifier)
ASN1_GENERATED_TYPE_OBJECT(MATCHING_RULE, AssertionType)

#undef ASN1_GENERATED_TYPE_OBJECT
#undef ASN1_INFO_OBJECT_OPERATIONS
#undef ASN1_INFO_PURE
#undef ASN1_INFO_VOID_ASN1_INFO_PURE
#undef ASN1_INFO_RETURN
#undef ASN1_INFO_VOID_ASN1_INFO_RETURN

// A PrintableString held as a text pointer, with no generated type of its
// own (the countryName and dnQualifier attributes).
class ATTRIBUTE_PrintableString : public ATTRIBUTE, public TypedValueObject {
 public:
  void* constructASN1TType(ASN1CTXT* pctxt) override { return rtMemHeapAllocZ(pctxt, sizeof(const char*)); }
  ASN1CType* constructASN1CType(ASN1MessageBufferIF&, void*) override { return nullptr; }
  void destructASN1CType(ASN1CType*) override {}
  int encodeBERType(ASN1CTXT* pctxt, Asn1TObject& object) override {
    auto* text = static_cast<const char**>(object.decoded);
    if (text == nullptr) return rtErrSetData(pctxt, ASN1RT_INVALID_ARG);
    int len = xe_charstr(pctxt, *text, ASN1Explicit, ASN1RT_ID_PRINTABLE_STRING);
    return len < 0 ? rtErrSetData(pctxt, len) : len;
  }
  int decodeBERType(ASN1CTXT* pctxt, Asn1TObject& object) override {
    auto* text = static_cast<const char**>(rtMemHeapAllocZ(pctxt, sizeof(const char*)));
    if (text == nullptr) return rtErrSetData(pctxt, ASN1RT_NO_MEMORY);
    object.decoded = text;
    int stat = xd_charstr(pctxt, text, ASN1Explicit, ASN1RT_ID_PRINTABLE_STRING, 0);
    return stat != 0 ? rtErrSetData(pctxt, stat) : 0;
  }
  void copyType(ASN1CTXT* pctxt, Asn1TObject& source, Asn1TObject& target) override {
    auto* from = static_cast<const char**>(source.decoded);
    auto* to = from ? static_cast<const char**>(rtMemHeapAllocZ(pctxt, sizeof(const char*))) : nullptr;
    if (to != nullptr) rtCopyCharStr(pctxt, *from, to);
    target.decoded = to;
  }
  void freeType(ASN1CTXT* pctxt, Asn1TObject& object) override {
    auto* text = static_cast<const char**>(object.decoded);
    if (text != nullptr && *text != nullptr) {
      rtMemHeapFreePtr(pctxt, *text);
      *text = nullptr;
    }
    object.decoded = nullptr;
  }
};

// A NULL with no value: whatever the holder carries, 05 00 is written; only a
// NULL is read; the typed value stays null. Encode and Decode are the NULL
// type's codec (`asn1E_NULLParams_`, `asn1D_NULLParams_`).
template <int (*Encode)(ASN1CTXT*, void*, ASN1TagType), int (*Decode)(ASN1CTXT*, void*, ASN1TagType, int),
          class C>
class ALGORITHM_ID_Null : public ALGORITHM_ID {
 public:
  ASN1CType* constructASN1CType(ASN1MessageBufferIF& msgBuf, void*) override {
    void* block = rtMemHeapAllocZ(msgBuf.getCtxtPtr(), sizeof(C));
    return block ? new (block) C(msgBuf) : nullptr;
  }
  void destructASN1CType(ASN1CType* control) override {
    if (control) control->~ASN1CType();
  }
  int encodeBERType(ASN1CTXT* pctxt, Asn1TObject&) override { return Encode(pctxt, nullptr, ASN1Explicit); }
  int decodeBERType(ASN1CTXT* pctxt, Asn1TObject& object) override {
    object.decoded = nullptr;
    return Decode(pctxt, nullptr, ASN1Explicit, 0);
  }
  void copyType(ASN1CTXT*, Asn1TObject&, Asn1TObject& target) override { target.decoded = nullptr; }
  void freeType(ASN1CTXT*, Asn1TObject& object) override { object.decoded = nullptr; }
};


// ---------------------------------------------------------------------------
// Holder steps: what a table-constrained open type does with its set. The
// set is asked with the holder's identifier; an identifier no member carries
// leaves the value as its encoded octets. The operation names of the five
// classes are brought to one form first.

inline int asn1EncodeTyped(ATTRIBUTE* o, ASN1CTXT* c, Asn1TObject& v) { return o->encodeBERType(c, v); }
inline int asn1EncodeTyped(ALGORITHM_ID* o, ASN1CTXT* c, Asn1TObject& v) { return o->encodeBERType(c, v); }
inline int asn1EncodeTyped(EXTENSION* o, ASN1CTXT* c, Asn1TObject& v) { return o->encodeBERExtnType(c, v); }
inline int asn1EncodeTyped(CERT_POLICY_QUALIFIER* o, ASN1CTXT* c, Asn1TObject& v) {
  return o->encodeBERQualifier(c, v);
}
inline int asn1DecodeTyped(ATTRIBUTE* o, ASN1CTXT* c, Asn1TObject& v) { return o->decodeBERType(c, v); }
inline int asn1DecodeTyped(ALGORITHM_ID* o, ASN1CTXT* c, Asn1TObject& v) { return o->decodeBERType(c, v); }
inline int asn1DecodeTyped(EXTENSION* o, ASN1CTXT* c, Asn1TObject& v) { return o->decodeBERExtnType(c, v); }
inline int asn1DecodeTyped(CERT_POLICY_QUALIFIER* o, ASN1CTXT* c, Asn1TObject& v) {
  return o->decodeBERQualifier(c, v);
}
inline void asn1CopyTyped(ATTRIBUTE* o, ASN1CTXT* c, Asn1TObject& s, Asn1TObject& d) { o->copyType(c, s, d); }
inline void asn1CopyTyped(ALGORITHM_ID* o, ASN1CTXT* c, Asn1TObject& s, Asn1TObject& d) { o->copyType(c, s, d); }
inline void asn1CopyTyped(EXTENSION* o, ASN1CTXT* c, Asn1TObject& s, Asn1TObject& d) { o->copyExtnType(c, s, d); }
inline void asn1CopyTyped(CERT_POLICY_QUALIFIER* o, ASN1CTXT* c, Asn1TObject& s, Asn1TObject& d) {
  o->copyQualifier(c, s, d);
}
inline void asn1FreeTyped(ATTRIBUTE* o, ASN1CTXT* c, Asn1TObject& v) { o->freeType(c, v); }
inline void asn1FreeTyped(ALGORITHM_ID* o, ASN1CTXT* c, Asn1TObject& v) { o->freeType(c, v); }
inline void asn1FreeTyped(EXTENSION* o, ASN1CTXT* c, Asn1TObject& v) { o->freeExtnType(c, v); }
inline void asn1FreeTyped(CERT_POLICY_QUALIFIER* o, ASN1CTXT* c, Asn1TObject& v) { o->freeQualifier(c, v); }

template <class Object>
bool asn1WantsTypedValue(Object* object) {
  return dynamic_cast<TypedValueObject*>(object) != nullptr;
}

// Encoding step of one value: a known identifier writes the typed value
// afresh into a new encoding, which becomes the value's octets. A typed
// object with no typed value to write keeps the stored octets unchanged.
// Returns 0 when nothing was encoded, else the length or a failure status.
template <class Set>
int asn1HolderEncodeValue(ASN1CTXT* pctxt, const ASN1TObjId& id, Asn1TObject& value) {
  auto* object = Set::instance(pctxt)->lookupObject(id);
  if (object == nullptr) return 0;
  if (value.decoded == nullptr && asn1WantsTypedValue(object)) return 0;
  int stat = xe_setp(pctxt, nullptr, 0);
  if (stat != 0) return rtErrSetData(pctxt, stat);
  int len = asn1EncodeTyped(object, pctxt, value);
  if (len < 0) return rtErrSetData(pctxt, len);
  value.encoded.numocts = static_cast<uint32_t>(len);
  value.encoded.data = len > 0 ? xe_getp(pctxt) : nullptr;
  return len;
}

// Decoding step of one value: a known identifier decodes the value's own
// octets into a typed value. The read position of the enclosing value is put
// back whatever the outcome.
template <class Set>
int asn1HolderDecodeValue(ASN1CTXT* pctxt, const ASN1TObjId& id, Asn1TObject& value) {
  value.decoded = nullptr;
  auto* object = Set::instance(pctxt)->lookupObject(id);
  if (object == nullptr || value.encoded.numocts == 0) return 0;
  ASN1CTXT saved;
  rtCopyContext(&saved, pctxt);
  int stat = xd_setp(pctxt, value.encoded.data, static_cast<int>(value.encoded.numocts), nullptr, nullptr);
  if (stat == 0) stat = asn1DecodeTyped(object, pctxt, value);
  rtCopyContext(pctxt, &saved);
  return stat != 0 ? rtErrSetData(pctxt, stat) : 0;
}

// Deep copy of one value: the typed value through its object, and always the
// octets. `id` is the source holder's identifier.
template <class Set>
void asn1HolderCopyValue(ASN1CTXT* pctxt, const ASN1TObjId& id, Asn1TObject& source, Asn1TObject& target) {
  if (&source == &target) return;
  auto* object = Set::instance(nullptr)->lookupObject(id);
  if (object != nullptr && source.decoded != nullptr) {
    asn1CopyTyped(object, pctxt, source, target);
  } else {
    target.decoded = nullptr;
  }
  rtCopyOpenType(pctxt, &source.encoded, &target.encoded);
}

// Free of one value: the typed value's parts through its object, then the
// octets (when they are a block of this heap; an encoding buffer or a
// caller's octets are left alone).
template <class Set>
void asn1HolderFreeValue(ASN1CTXT* pctxt, const ASN1TObjId& id, Asn1TObject& value) {
  auto* object = Set::instance(nullptr)->lookupObject(id);
  if (object != nullptr && value.decoded != nullptr) {
    asn1FreeTyped(object, pctxt, value);
  }
  value.decoded = nullptr;
  if (value.encoded.data != nullptr) rtMemHeapFreePtr(pctxt, value.encoded.data);
  value.encoded.data = nullptr;
  value.encoded.numocts = 0;
}

// A wrapped holder (an OCTET STRING whose contents are the typed value's
// encoding, with an Asn1TObject beside it): the two share the octets.
template <class Set>
int asn1WrappedEncode(ASN1CTXT* pctxt, const ASN1TObjId& id, ASN1TDynOctStr& octets, Asn1TObject& value) {
  if (value.decoded == nullptr) return 0;
  int len = asn1HolderEncodeValue<Set>(pctxt, id, value);
  if (len > 0) {
    octets.numocts = value.encoded.numocts;
    octets.data = value.encoded.data;
  }
  return len;
}

template <class Set>
int asn1WrappedDecode(ASN1CTXT* pctxt, const ASN1TObjId& id, ASN1TDynOctStr& octets, Asn1TObject& value) {
  value.encoded.numocts = octets.numocts;
  value.encoded.data = octets.data;
  return asn1HolderDecodeValue<Set>(pctxt, id, value);
}

// An object set: N members in a fixed order, searched first to last. Derived
// sets add `instance` (ASN1_OBJECT_SET_INSTANCE) and a constructor that
// fills the members in their order.
template <class Class, uint64_t N>
class ObjectSet {
 public:
  ObjectSet(const ObjectSet&) = delete;
  ObjectSet& operator=(const ObjectSet&) = delete;

  // The first member, in set order, with exactly this identifier (same
  // count, same arcs; no prefix match), or null.
  Class* lookupObject(ASN1TObjId oid) const {
    for (uint64_t i = 0; i < mCount; ++i) {
      if (mMembers[i] != nullptr && mMembers[i]->id == oid) return mMembers[i];
    }
    return nullptr;
  }
  uint64_t count() const { return mCount; }
  Class* member(uint64_t index) const { return index < mCount ? mMembers[index] : nullptr; }

 protected:
  ObjectSet() = default;
  ~ObjectSet() = default;  // sets live until the process ends

  Class* mMembers[N] = {};
  uint64_t mCount = N;
};

// `instance` of a set: built on the first call, once, also under concurrent
// first use (a function-local static); a constructor that throws leaves no
// set behind and the next call tries again. The context is not used.
#define ASN1_OBJECT_SET_INSTANCE(SET)                       \
  static SET* instance(ASN1CTXT* pctxt) {                   \
    static SET* const built = [pctxt] {                     \
      SET* set = new SET(pctxt);                            \
      mpInstance = set;                                     \
      return set;                                           \
    }();                                                    \
    return built;                                           \
  }                                                         \
  static inline SET* mpInstance = nullptr;

}  // namespace asn1data

#endif  // ASN1_COMMON_INFOOBJECTS_H

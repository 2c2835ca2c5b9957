// The SSF functions that need no cryptography: version, properties, the
// release of output strings, encode and decode, and the format check that
// every format-taking operation shares.
#include <velmora/ssf.h>

#include <mavik/wincompat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats.h"
#include "operation.h"
#include "handle_owners.h"
#include "velmora.h"

namespace {

// Answers requests by handing the host copies of constant texts or of its own input, which the
// host later releases through SsfDELSsfOctetstring. The exported property, encode and decode
// functions pack their arguments into a call object and give it to velmora::runOperation; the
// object's run() validates them and then copies through handCopy. SsfVersion goes to handCopy
// directly, since it has nothing to validate. Names are looked up under two rules: format names
// must match in full, while property names go through the looser matchesBounded.
constexpr char kVersionText[] = "Norvane SSF library for SAP Version 1.01";

struct Property {
  const char* name;
  const char* answer;
};

// The lookup stops at the first entry that matches, and matchesBounded also accepts a shortened
// name. The names here start with different letters, so even one letter picks a single entry; if a
// new name shared its beginning with another, a shortened request would get the earlier one.
constexpr Property kProperties[] = {
    {"PROPERTIES", "FORMATS;HASHALGS;ENCRALGS;SSF_POPUPS"},
    {"FORMATS", "PKCS7;CADES;PKCS7_CADES;PKCS7_ANY"},
    {"HASHALGS",
     "SHA1;GOST3411;GOST-R-34.11-94;GOST-R-34.11-2012-256;GOST-R-34.11-2012-512;GOST2012-256;GOST2012-512;MD2;MD5"},
    {"ENCRALGS", "GOST28147;GOST-28147-89"},
    {"SSF_POPUPS", "1"},
};

struct Format {
  const char* name;
  unsigned char cades;
};

// PKCS7 is also the beginning of PKCS7_CADES and PKCS7_ANY, so this table needs equalsExactly; a
// prefix comparison would return the wrong CAdES flag.
constexpr Format kFormats[] = {
    {"CADES", 1},
    {"PKCS7", 0},
    {"PKCS7_CADES", 1},
    {"PKCS7_ANY", 0},
};

// Reports an allocation failure the way every operation of this file does.
void traceNoMemory() { VREPORT(__func__); }

// Hands the host a copy of `size` bytes; an allocation failure is traced
// and answered with `noMemory`.
SAPRETURN handCopy(const void* bytes, size_t size, SAP_B8** output, SsfOctetlen* outputLength, SAPRETURN noMemory) {
  // The output pointers are passed to the block only after the copy has succeeded, so on an
  // allocation failure this function leaves the caller's variables as they were.
  velmora::OutputBlock block;
  if (!block.copyOf(bytes, size)) {
    traceNoMemory();
    return noMemory;
  }
  block.handTo(output, outputLength);
  return SSF_API_OK;
}

// Encode and decode hand back the data unchanged for every accepted format.
// Its trace lines carry the name of the operation that calls it.
class CopyThroughCall : public velmora::OperationCall {
 public:
  // Stores the pointers, not the bytes behind them, so the caller's buffers and output variables
  // must stay valid until run() has returned.
  CopyThroughCall(const char* operation, const SAP_B8* format, SsfOctetlen formatLength, const SAP_B8* input,
                  SsfOctetlen inputLength, const char* emptyInputText, SAP_B8** output, SsfOctetlen* outputLength)
      : OperationCall(operation),
        format_(format),
        formatLength_(formatLength),
        input_(input),
        inputLength_(inputLength),
        emptyInputText_(emptyInputText),
        output_(output),
        outputLength_(outputLength) {}

  SAPRETURN run() override {
    // Cleared before the checks, so a refused format or an empty input leaves a length of 0
    // instead of a stale value.
    if (outputLength_ != nullptr) *outputLength_ = 0;
    if (!velmora::acceptFormatWithRawForms(format_, formatLength_)) return SSF_API_UNKNOWN_FORMAT;
    // Tested after the format, so a call wrong in both respects reports the unknown format. It
    // also stops negative lengths, which the cast to size_t below would turn into huge sizes.
    if (inputLength_ < 1) {
      VTRACE(name(), "%s", emptyInputText_);
      return SSF_API_INVALID_INPUT;
    }
    return handCopy(input_, static_cast<size_t>(inputLength_), output_, outputLength_, SSF_API_NOMEMORY);
  }

 private:
  const SAP_B8* format_;
  SsfOctetlen formatLength_;
  const SAP_B8* input_;
  SsfOctetlen inputLength_;
  const char* emptyInputText_;
  SAP_B8** output_;
  SsfOctetlen* outputLength_;
};

class QueryPropertiesCall : public velmora::OperationCall {
 public:
  QueryPropertiesCall(const SAP_B8* name, SsfOctetlen nameLength, SAP_B8** output, SsfOctetlen* outputLength)
      : OperationCall("SsfQueryProperties"),
        property_(name),
        propertyLength_(nameLength),
        output_(output),
        outputLength_(outputLength) {}

  SAPRETURN run() override {
    const Property* found = nullptr;
    for (const Property& property : kProperties) {
      if (velmora::matchesBounded(property_, propertyLength_, property.name)) {
        found = &property;
        break;
      }
    }
    if (found == nullptr) {
      VTRACE(name(), "%s", "#error#: Invalid Property name\n");
      return SSF_API_INVALID_INPUT;
    }
    // strlen leaves out the terminating zero, so the answer "1" is copied with size 1; SsfVersion,
    // in contrast, includes the zero in its block.
    return handCopy(found->answer, std::strlen(found->answer), output_, outputLength_, SSF_API_NOMEMORY);
  }

 private:
  const SAP_B8* property_;
  SsfOctetlen propertyLength_;
  SAP_B8** output_;
  SsfOctetlen* outputLength_;
};

}  // namespace

namespace velmora {

// Compares the lengths before the bytes, so memcmp reads no more than the counted text, which
// needs no terminating zero. "PKCS7" with length 5 fails against "PKCS7_ANY", whose length is 9.
bool equalsExactly(const SAP_B8* text, SsfOctetlen length, const char* name) {
  const size_t nameLength = std::strlen(name);
  return length >= 0 && static_cast<size_t>(length) == nameLength && std::memcmp(text, name, nameLength) == 0;
}

// Compares over the shorter of the given length and the table name with its zero. Against
// "FORMATS", a length of 7 compares seven bytes; "FORMATSX" with length 8 fails because X meets
// the zero; "FORMATS" followed by a zero and further bytes matches, as nothing after the zero is
// compared. Length 0 compares nothing and matches.
bool matchesBounded(const SAP_B8* given, SsfOctetlen givenL, const char* tableName) {
  if (givenL < 0) return false;
  const size_t nameLength = std::strlen(tableName);
  // The table name is compared with its terminating zero.
  const size_t compared = std::min(static_cast<size_t>(givenL), nameLength + 1);
  return std::memcmp(given, tableName, compared) == 0;
}

// Needs a valid cadesFlag, which is cleared first and so stays 0 when the name is refused. Lengths
// from 1 to 256 reach the table, which also bounds the text put into the trace line for an unknown
// name.
int check_ssf_format(const char* strFormat, int strFormatL, unsigned char* cadesFlag) {
  *cadesFlag = 0;
  if (strFormatL < 1 || strFormatL > 256) {
    VTRACE(__func__, "#warn# Invalid format name lnegth (%d)\n", strFormatL);
    return SSF_API_UNKNOWN_FORMAT;
  }
  const auto* name = reinterpret_cast<const SAP_B8*>(strFormat);
  for (const Format& format : kFormats) {
    if (equalsExactly(name, strFormatL, format.name)) {
      *cadesFlag = format.cades;
      return SSF_API_OK;
    }
  }
  VTRACE(__func__, "#warn# Unknown format name ('%s').\n", velmora::printable(name, strFormatL).c_str());
  return SSF_API_UNKNOWN_FORMAT;
}

// These two names are absent from kFormats, so check_ssf_format alone refuses them; an operation
// that takes them has to ask here as well.
bool isRawForm(const SAP_B8* strFormat, SsfOctetlen strFormatL) {
  return strFormatL > 0 && (equalsExactly(strFormat, strFormatL, kRawGost) ||
                            equalsExactly(strFormat, strFormatL, kRawGostInverted));
}

bool acceptFormatWithRawForms(const SAP_B8* strFormat, SsfOctetlen strFormatL) {
  unsigned char cades = 0;
  // The table is tried first, so a raw form that is then accepted can still leave an "Unknown
  // format name" trace line. The CAdES flag is dropped because the callers need just a yes or no.
  if (check_ssf_format(reinterpret_cast<const char*>(strFormat), strFormatL, &cades) == SSF_API_OK) return true;
  return isRawForm(strFormat, strFormatL);
}

}  // namespace velmora

extern "C" {

SAPRETURN SsfVersion(SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  *ostrOutputDataL = 0;
  // The text goes with its terminating zero, which the length does not count.
  const SAPRETURN result = handCopy(kVersionText, sizeof kVersionText, ostrOutputData, nullptr, SSF_API_INFO_NOMEMORY);
  // handCopy gets no length pointer because the two sizes differ: the block holds 41 bytes with
  // the zero, while the host is told 40. On failure the length stays 0.
  if (result == SSF_API_OK) *ostrOutputDataL = static_cast<SsfOctetlen>(sizeof kVersionText - 1);
  return result;
}

SAPRETURN SsfQueryProperties(const SAP_B8* strPropertyName, SsfOctetlen strPropertyNameL, const SAP_B8* strProfile,
                             SsfOctetlen strProfileL, SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  (void)strProfile;
  (void)strProfileL;
  QueryPropertiesCall call(strPropertyName, strPropertyNameL, ostrOutputData, ostrOutputDataL);
  return velmora::runOperation(call);
}

SAPRETURN SsfDELSsfOctetstring(SAP_B8** ostrOctetstring, SsfOctetlen* ostrOctetstringL) {
  if (ostrOctetstring == nullptr || *ostrOctetstring == nullptr) return SSF_API_OK;
  // Blocks given to the host must therefore come from the malloc family. Clearing the pointer
  // afterwards makes a second release of the same variable return at the check above.
  std::free(*ostrOctetstring);
  *ostrOctetstring = nullptr;
  if (ostrOctetstringL != nullptr) *ostrOctetstringL = 0;
  return SSF_API_OK;
}

SAPRETURN SsfEncode(const SAP_B8* strFormat, SsfOctetlen strFormatL, const SAP_B8* ostrInputData,
                    SsfOctetlen ostrInputDataL, SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  // __func__ puts this function's own name on the trace lines of the class it shares with
  // SsfDecode.
  CopyThroughCall call(__func__, strFormat, strFormatL, ostrInputData, ostrInputDataL, "#error#: ostrInputDataL <= 0\n",
                       ostrOutputData, ostrOutputDataL);
  return velmora::runOperation(call);
}

SAPRETURN SsfDecode(const SAP_B8* strFormat, SsfOctetlen strFormatL, const SAP_B8* ostrEncodedData,
                    SsfOctetlen ostrEncodedDataL, SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  CopyThroughCall call(__func__, strFormat, strFormatL, ostrEncodedData, ostrEncodedDataL,
                       "#error#: ostrEncodedDataL <= 0\n", ostrOutputData, ostrOutputDataL);
  return velmora::runOperation(call);
}
}

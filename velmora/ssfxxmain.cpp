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
#include "velmora.h"

namespace {

constexpr char kVersionText[] = "Norvane SSF library for SAP Version 1.01";

struct Property {
  const char* name;
  const char* answer;
};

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

constexpr Format kFormats[] = {
    {"CADES", 1},
    {"PKCS7", 0},
    {"PKCS7_CADES", 1},
    {"PKCS7_ANY", 0},
};

// Reports an allocation failure the way every operation of this file does.
void traceNoMemory() {
  VTRACE("#error#: %08x\n", GetLastError());
  ErrorHandleEx(__FILE__, __LINE__, -1, static_cast<const char*>(nullptr));
}

// A malloc'd copy of `length` bytes (length >= 1), or null.
SAP_B8* copyOut(const void* data, SsfOctetlen length) {
  auto* block = static_cast<SAP_B8*>(std::malloc(static_cast<size_t>(length)));
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(block, data, static_cast<size_t>(length));
  return block;
}

// Encode and decode hand back the data unchanged for every accepted format.
// Its trace lines carry the name of the operation that calls it.
SAPRETURN copyThrough(const char* operation, const SAP_B8* strFormat, SsfOctetlen strFormatL, const SAP_B8* input,
                      SsfOctetlen inputL, const char* emptyInputText, SAP_B8** output, SsfOctetlen* outputL) {
#define OPERATION_TRACE(...) ::velmora::traceLine(__LINE__, operation, __VA_ARGS__)
  OPERATION_TRACE("%s", kStartBanner);
  if (outputL != nullptr) *outputL = 0;
  if (!velmora::acceptFormatWithRawForms(strFormat, strFormatL)) {
    OPERATION_TRACE("%s", kErrorBanner);
    return SSF_API_UNKNOWN_FORMAT;
  }
  if (inputL < 1) {
    OPERATION_TRACE("%s", emptyInputText);
    OPERATION_TRACE("%s", kErrorBanner);
    return SSF_API_INVALID_INPUT;
  }
  SAP_B8* block = copyOut(input, inputL);
  if (block == nullptr) {
    traceNoMemory();
    OPERATION_TRACE("%s", kErrorBanner);
    return SSF_API_NOMEMORY;
  }
  if (outputL != nullptr) *outputL = inputL;
  *output = block;
  OPERATION_TRACE("%s", kSuccessBanner);
  return SSF_API_OK;
}
#undef OPERATION_TRACE

}  // namespace

namespace velmora {

bool equalsExactly(const SAP_B8* text, SsfOctetlen length, const char* name) {
  const size_t nameLength = std::strlen(name);
  return length >= 0 && static_cast<size_t>(length) == nameLength && std::memcmp(text, name, nameLength) == 0;
}

bool matchesBounded(const SAP_B8* given, SsfOctetlen givenL, const char* tableName) {
  if (givenL < 0) return false;
  const size_t nameLength = std::strlen(tableName);
  // The table name is compared with its terminating zero.
  const size_t compared = std::min(static_cast<size_t>(givenL), nameLength + 1);
  return std::memcmp(given, tableName, compared) == 0;
}

int check_ssf_format(const char* strFormat, int strFormatL, unsigned char* cadesFlag) {
  *cadesFlag = 0;
  if (strFormatL < 1 || strFormatL > 256) {
    VTRACE("#warn# Invalid format name lnegth (%d)\n", strFormatL);
    return SSF_API_UNKNOWN_FORMAT;
  }
  const auto* name = reinterpret_cast<const SAP_B8*>(strFormat);
  for (const Format& format : kFormats) {
    if (equalsExactly(name, strFormatL, format.name)) {
      *cadesFlag = format.cades;
      return SSF_API_OK;
    }
  }
  VTRACE("#warn# Unknown format name ('%.*s').\n", strFormatL, strFormat);
  return SSF_API_UNKNOWN_FORMAT;
}

bool isRawForm(const SAP_B8* strFormat, SsfOctetlen strFormatL) {
  return strFormatL > 0 && (equalsExactly(strFormat, strFormatL, kRawGost) ||
                            equalsExactly(strFormat, strFormatL, kRawGostInverted));
}

bool acceptFormatWithRawForms(const SAP_B8* strFormat, SsfOctetlen strFormatL) {
  unsigned char cades = 0;
  if (check_ssf_format(reinterpret_cast<const char*>(strFormat), strFormatL, &cades) == SSF_API_OK) return true;
  return isRawForm(strFormat, strFormatL);
}

}  // namespace velmora

extern "C" {

SAPRETURN SsfVersion(SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  *ostrOutputDataL = 0;
  SAP_B8* block = copyOut(kVersionText, sizeof kVersionText);
  if (block == nullptr) {
    traceNoMemory();
    return SSF_API_INFO_NOMEMORY;
  }
  *ostrOutputData = block;
  *ostrOutputDataL = static_cast<SsfOctetlen>(sizeof kVersionText - 1);
  return SSF_API_OK;
}

SAPRETURN SsfQueryProperties(const SAP_B8* strPropertyName, SsfOctetlen strPropertyNameL, const SAP_B8* strProfile,
                             SsfOctetlen strProfileL, SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  (void)strProfile;
  (void)strProfileL;
  VTRACE_START();
  const Property* found = nullptr;
  for (const Property& property : kProperties) {
    if (velmora::matchesBounded(strPropertyName, strPropertyNameL, property.name)) {
      found = &property;
      break;
    }
  }
  if (found == nullptr) {
    VTRACE("%s", "#error#: Invalid Property name\n");
    VTRACE_ERROR();
    return SSF_API_INVALID_INPUT;
  }
  const auto length = static_cast<SsfOctetlen>(std::strlen(found->answer));
  SAP_B8* block = copyOut(found->answer, length);
  if (block == nullptr) {
    traceNoMemory();
    VTRACE_ERROR();
    return SSF_API_NOMEMORY;
  }
  *ostrOutputDataL = length;
  *ostrOutputData = block;
  VTRACE_SUCCESS();
  return SSF_API_OK;
}

SAPRETURN SsfDELSsfOctetstring(SAP_B8** ostrOctetstring, SsfOctetlen* ostrOctetstringL) {
  if (ostrOctetstring == nullptr || *ostrOctetstring == nullptr) return SSF_API_OK;
  std::free(*ostrOctetstring);
  *ostrOctetstring = nullptr;
  if (ostrOctetstringL != nullptr) *ostrOctetstringL = 0;
  return SSF_API_OK;
}

SAPRETURN SsfEncode(const SAP_B8* strFormat, SsfOctetlen strFormatL, const SAP_B8* ostrInputData,
                    SsfOctetlen ostrInputDataL, SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  return copyThrough(__func__, strFormat, strFormatL, ostrInputData, ostrInputDataL,
                     "#error#: ostrInputDataL <= 0\n", ostrOutputData, ostrOutputDataL);
}

SAPRETURN SsfDecode(const SAP_B8* strFormat, SsfOctetlen strFormatL, const SAP_B8* ostrEncodedData,
                    SsfOctetlen ostrEncodedDataL, SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL) {
  return copyThrough(__func__, strFormat, strFormatL, ostrEncodedData, ostrEncodedDataL, "#error#: ostrEncodedDataL <= 0\n",
                     ostrOutputData, ostrOutputDataL);
}
}

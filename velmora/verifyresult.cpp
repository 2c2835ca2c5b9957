// Result records of SsfVerify: signer id, time texts and certificate.
#include "verifyresult.h"

#include <mavik/wincompat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "names.h"
#include "operation.h"
#include "selection.h"
#include "velmora.h"

namespace {

// Turns a signer's certificate and up to two times into one result record. addToSignerResultList
// drives the work: it gets the id from signerIdOf and the time texts from signerTimeTexts, creates
// the record from them and then inserts it into the caller's list. A missing id or a time that
// does not convert does not stop the record; a default id or a shorter text takes its place.
// Failures to create or insert the record are traced and answered with null.
constexpr char kGostSignatureArc[] = "1.2.643.2.2";
constexpr size_t kGostSignatureArcLength = sizeof(kGostSignatureArc) - 1;
constexpr uint64_t kTicksPerSecond = 10000000;

// GOST certificates of the system's own arc keep their names in encoded
// order; every other signature algorithm is shown most specific part first.
unsigned int nameFlagsFor(PCCERT_CONTEXT certificate) {
  const char* oid = certificate->pCertInfo->SignatureAlgorithm.pszObjId;
  // The length leaves out the terminating zero, so this is a prefix test: "1.2.643.2.2.3" counts
  // as the arc, "1.2.643.7.1.1.3.2" does not. A missing identifier is treated like any other
  // algorithm.
  const bool gostArc = oid != nullptr && std::strncmp(oid, kGostSignatureArc, kGostSignatureArcLength) == 0;
  return gostArc ? CERT_X500_NAME_STR : CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
}

std::string distinguishedNameId(PCCERT_CONTEXT certificate) {
  const unsigned int flags = nameFlagsFor(certificate);
  const CERT_INFO& info = *certificate->pCertInfo;
  std::string subject = velmora::certificateNameText(&info.Subject, flags);
  if (!subject.empty()) return subject;
  // Reached when the certificate has no subject text. The issuer alone would not tell its
  // certificates apart, so the serial number is added; with no issuer either, the empty result
  // makes the caller use the default id.
  const std::string issuer = velmora::certificateNameText(&info.Issuer, flags);
  if (issuer.empty()) return {};
  return "issuer-name/serialnumber:" + issuer + "/" + BlobToHex(info.SerialNumber);
}

// Seconds west of UTC in force now, as the local-time text uses it for
// every time it shows.
long currentOffsetSeconds() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // Has to run before timezone is read, since localtime_r is not required to set that variable.
  // The value is positive west of UTC: a zone three hours east gives -10800, and daylight time
  // lowers it by another 3600.
  tzset();
  long offset = timezone;
  if (local.tm_isdst > 0) offset -= 3600;
  return offset;
}

bool localTimeOf(const FILETIME& utc, SYSTEMTIME& local) {
  const uint64_t ticks = (static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
  const int64_t shift = static_cast<int64_t>(currentOffsetSeconds()) * static_cast<int64_t>(kTicksPerSecond);
  // Unsigned arithmetic wraps, so subtracting a negative shift adds it. Three hours east, the
  // shift is -108000000000 ticks and the local time comes out three hours later than UTC.
  const uint64_t localTicks = ticks - static_cast<uint64_t>(shift);
  FILETIME shifted{static_cast<DWORD>(localTicks & 0xFFFFFFFFu), static_cast<DWORD>(localTicks >> 32)};
  return FileTimeToSystemTime(&shifted, &local) != FALSE;
}

// "SigningTime= dd/mm/yyyy hh:mm:ss (UTCTime: yymmddhhmmssZ)" and the
// suffix; false when the time does not convert.
bool appendTimeText(const FILETIME& time, const char* suffix, std::string& texts) {
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  // Both conversions come before the append, so a failure leaves texts unchanged.
  if (!FileTimeToSystemTime(&time, &utc) || !localTimeOf(time, local)) return false;
  char text[128];
  const int length = std::snprintf(text, sizeof text,
                                   "SigningTime= %02d/%02d/%04d %02d:%02d:%02d (UTCTime: %02d%02d%02d%02d%02d%02dZ)%s",
                                   local.wDay, local.wMonth, local.wYear, local.wHour, local.wMinute, local.wSecond,
                                   utc.wYear - 2000, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, suffix);
  if (length < 0) return false;
  // snprintf returns the length the full text would have had, so a cut text is limited to the 127
  // characters really in the buffer.
  texts.append(text, static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1);
  return true;
}

SsfOctetlen countedLength(size_t size) { return static_cast<SsfOctetlen>(size); }

}  // namespace

namespace velmora {

std::string signerIdOf(PCCERT_CONTEXT certificate, bool certHashMode) {
  if (certificate == nullptr) return {};
  return certHashMode ? certificateHashText(certificate) : distinguishedNameId(certificate);
}

// The result can contain a zero byte, so its length must come from size(); strlen would lose the
// time-stamp text.
std::string signerTimeTexts(const FILETIME* signingTime, const FILETIME* timeStampTime) {
  std::string texts;
  if (signingTime != nullptr) appendTimeText(*signingTime, "", texts);
  if (timeStampTime != nullptr) {
    // The zero byte after the signing time separates the two texts.
    if (!texts.empty()) texts += '\0';
    appendTimeText(*timeStampTime, " extracted from timestamp", texts);
  }
  return texts;
}

}  // namespace velmora

SigRcpSsfInformation* addToSignerResultList(SigRcpSsfInformationListStruct** list, PCCERT_CONTEXT certificate,
                                            bool certificateInfoMissing, const FILETIME* signingTime,
                                            const FILETIME* timeStampTime, uint32_t result) {
  if (list == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    VREPORT(__func__);
    return nullptr;
  }
  const bool certHashMode = gConfig.userIdIsCertHash != 0;
  std::string id = velmora::signerIdOf(certificate, certHashMode);
  // Without an id, the caller's result is replaced by the no-certificate code, even if it reported
  // success. The trace line is limited to hash mode with readable certificate information.
  if (id.empty()) {
    if (certHashMode && !certificateInfoMissing) VREPORT(__func__);
    id = kDefaultSignerId;
    result = SSF_API_SIGRCP_NOCERTIFICATE;
  }
  const std::string times = velmora::signerTimeTexts(signingTime, timeStampTime);
  // A null certificate still gets a record, with no encoding and length 0.
  const SAP_B8* encoding = certificate != nullptr ? certificate->pbCertEncoded : nullptr;
  const SsfOctetlen encodingLength = certificate != nullptr ? static_cast<SsfOctetlen>(certificate->cbCertEncoded) : 0;

  SigRcpSsfInformation* record = nullptr;
  if (SsfNEWSigRcpSsfInfo(reinterpret_cast<const SAP_B8*>(id.data()), countedLength(id.size()), nullptr, 0,
                          reinterpret_cast<const SAP_B8*>(times.data()), countedLength(times.size()), encoding,
                          encodingLength, static_cast<SAPRETURN>(result), &record) != SSF_API_OK) {
    VREPORT(__func__);
    return nullptr;
  }
  if (SsfINSSigRcpSsfInfo(record, list) != SSF_API_OK) {
    VREPORT(__func__);
    // The list has not taken the record, so it is still owned here and must be released. The error
    // is reported first, because the release could change the last error.
    SsfDELSigRcpSsfInfo(&record);
    return nullptr;
  }
  return record;
}

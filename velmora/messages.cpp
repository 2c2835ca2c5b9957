// The bilingual messages: the tables, and the functions that write a
// message, an error code or a CAdES status to the trace (or, in Russian, to
// standard output).
#include "velmora.h"

#include <mavik/wincompat.h>

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "cp1251.h"

// Zero until check_rus recognises a Russian locale. PrintString tests it to decide whether Russian
// text goes to standard output before the trace is considered.
unsigned char RusCodePage = 0;

namespace {

// Holds pointers only, so the texts must have static storage. In the ErrorHandleEx calls that take
// an argument or a number, these same texts serve as printf formats.
struct MessagePair {
  const char* russian;  // CP1251
  const char* english;  // ASCII
};

// The template size is the literal's own byte count, terminator included. A CP1251 character takes
// one byte, so the converted text never needs more than that. The constexpr objects at namespace
// scope also give the tables addresses they can use in constant initialisers.
#define VELMORA_RU(name, text) constexpr velmora::Cp1251Text<sizeof(text)> name{text}

// General messages, by id from 100. The ids the provider does not report
// carry no text.
VELMORA_RU(kRuEncryptedCreated, "Зашифрованное сообщение успешно создано.\n");
VELMORA_RU(kRuSignatureVerified, " Подпись проверена.\n");
VELMORA_RU(kRuUnknownError, "Неизвестная ошибка.\n");
VELMORA_RU(kRuSignerNotFound, "Сертификат автора подписи не найден.\n");

// PrintMessage ignores ids outside this inclusive range. An id inside it that has no case in
// messageOf is still printed, as an empty text.
constexpr int kFirstMessageId = 100;
constexpr int kLastMessageId = 144;

// Unlisted ids get empty strings rather than null pointers, so PrintString can use either member
// without a special case.
MessagePair messageOf(int id) {
  switch (id) {
    case kMsgEncryptedMessageCreated: return {kRuEncryptedCreated.bytes, "Encrypted message is created.\n"};
    case kMsgSignatureVerified: return {kRuSignatureVerified.bytes, " Signature's verified.\n"};
    case kMsgUnknownError: return {kRuUnknownError.bytes, "Unknown error.\n"};
    case kMsgSignerCertificateNotFound: return {kRuSignerNotFound.bytes, "Signer certificate not found.\n"};
    default: return {"", ""};
  }
}

// Error families: entry f - 1 is family f; code 0x20000000 | (f * 100 + pair).
VELMORA_RU(kRuNoMemory, "Мало памяти.\n");
VELMORA_RU(kRuBadParameter, "Неверный параметр.\n");
VELMORA_RU(kRuInternal, "Внутренняя ошибка.\n");
VELMORA_RU(kRuFileRead, "Ошибка чтения файла.\n");
VELMORA_RU(kRuFileWrite, "Ошибка записи файла.\n");
VELMORA_RU(kRuNotSupported, "Операция не поддерживается.\n");
VELMORA_RU(kRuCancelled, "Операция отменена.\n");
// An entry's index is part of its public code, so new texts belong at the end. Index 1 of this
// first family is value 101, which makes the full code 0x20000065.
constexpr MessagePair ErrorMsgsCommon[] = {
    {kRuNoMemory.bytes, "No enough memory.\n"},
    {kRuBadParameter.bytes, "Invalid parameter.\n"},
    {kRuInternal.bytes, "Internal error.\n"},
    {kRuFileRead.bytes, "File read error.\n"},
    {kRuFileWrite.bytes, "File write error.\n"},
    {kRuNotSupported.bytes, "Operation is not supported.\n"},
    {kRuCancelled.bytes, "Operation is cancelled.\n"},
};

// The single empty pair keeps the place of family 2, because an array needs at least one element.
// Value 200 finds the empty text and 201 finds nothing.
constexpr MessagePair ErrorMsgsParse[] = {{"", ""}};

VELMORA_RU(kRuCertNotFound, "Сертификат не найден.\n");
VELMORA_RU(kRuStoreNotOpened, "Хранилище сертификатов не открыто.\n");
VELMORA_RU(kRuKeyNotFound, "Закрытый ключ не найден.\n");
VELMORA_RU(kRuWrongPin, "Неверный PIN-код.\n");
VELMORA_RU(kRuCertExpired, "Срок действия сертификата истек.\n");
VELMORA_RU(kRuCertRevoked, "Сертификат отозван.\n");
VELMORA_RU(kRuNoChain, "Цепочка сертификатов не построена.\n");
VELMORA_RU(kRuUntrustedRoot, "Корневой сертификат не является доверенным.\n");
VELMORA_RU(kRuBadCertName, "Неверное имя сертификата.\n");
VELMORA_RU(kRuBadCertHash, "Неверный хэш сертификата.\n");
VELMORA_RU(kRuCertDecoding, "Ошибка декодирования сертификата.\n");
// Family 3, with values 300 to 310. Wrong PIN, for example, is index 3 and so value 303.
constexpr MessagePair ErrorMsgsCert[] = {
    {kRuCertNotFound.bytes, "Certificate isn't found.\n"},
    {kRuStoreNotOpened.bytes, "Certificate store isn't opened.\n"},
    {kRuKeyNotFound.bytes, "Private key isn't found.\n"},
    {kRuWrongPin.bytes, "Wrong PIN.\n"},
    {kRuCertExpired.bytes, "Certificate has expired.\n"},
    {kRuCertRevoked.bytes, "Certificate is revoked.\n"},
    {kRuNoChain.bytes, "Certificate chain isn't built.\n"},
    {kRuUntrustedRoot.bytes, "Root certificate isn't trusted.\n"},
    {kRuBadCertName.bytes, "Invalid certificate name.\n"},
    {kRuBadCertHash.bytes, "Invalid certificate hash.\n"},
    {kRuCertDecoding.bytes, "Certificate decoding error.\n"},
};

VELMORA_RU(kRuUnknownHash, "Неизвестный алгоритм хэширования.\n");
constexpr MessagePair ErrorMsgsHash[] = {{kRuUnknownHash.bytes, "Unknown hash algorithm.\n"}};

VELMORA_RU(kRuSigning, "Ошибка создания подписи.\n");
VELMORA_RU(kRuVerifying, "Ошибка проверки подписи.\n");
VELMORA_RU(kRuBadSignatureAlgorithm, "Неизвестный алгоритм подписи.\n");
VELMORA_RU(kRuInvalidSignature, "Неверная подпись.\n");
VELMORA_RU(kRuSignatureNotFound, "Подпись не найдена.\n");
VELMORA_RU(kRuCoSigning, "Ошибка добавления подписи.\n");
VELMORA_RU(kRuTimestamp, "Ошибка получения штампа времени.\n");
// Family 5, with values 500 to 506. Invalid signature sits at index 3, value 503.
constexpr MessagePair ErrorMsgsSign[] = {
    {kRuSigning.bytes, "Signing error.\n"},
    {kRuVerifying.bytes, "Signature verification error.\n"},
    {kRuBadSignatureAlgorithm.bytes, "Bad signature algorithm.\n"},
    {kRuInvalidSignature.bytes, "Invalid signature.\n"},
    {kRuSignatureNotFound.bytes, "Signature isn't found.\n"},
    {kRuCoSigning.bytes, "Co-signing error.\n"},
    {kRuTimestamp.bytes, "Timestamp error.\n"},
};

VELMORA_RU(kRuEncrypting, "Ошибка шифрования.\n");
VELMORA_RU(kRuDecrypting, "Ошибка расшифрования.\n");
VELMORA_RU(kRuUnknownCipher, "Неизвестный алгоритм шифрования.\n");
constexpr MessagePair ErrorMsgsEncr[] = {
    {kRuEncrypting.bytes, "Encryption error.\n"},
    {kRuDecrypting.bytes, "Decryption error.\n"},
    {kRuUnknownCipher.bytes, "Unknown encryption algorithm.\n"},
};

constexpr MessagePair ErrorMsgsRQST[] = {{"", ""}};
constexpr MessagePair ErrorMsgsSN[] = {{"", ""}};

// Carries the length beside the pointer because the tables differ in size, and tablePair needs
// each one's own bound.
struct Family {
  const MessagePair* pairs;
  int count;
};

template <int N>
constexpr Family familyOf(const MessagePair (&pairs)[N]) {
  // N is deduced from the array itself, so the count follows the table when entries are added. A
  // plain pointer would not compile here.
  return {pairs, N};
}

// The order of this list fixes the family numbers: ErrorMsgsCert stands third and is therefore
// family 3. Inserting a table anywhere but at the end would shift the codes of the families after
// it.
constexpr Family ErrorMsgs[] = {
    familyOf(ErrorMsgsCommon), familyOf(ErrorMsgsParse), familyOf(ErrorMsgsCert), familyOf(ErrorMsgsHash),
    familyOf(ErrorMsgsSign),   familyOf(ErrorMsgsEncr),  familyOf(ErrorMsgsRQST), familyOf(ErrorMsgsSN),
};

// One pair per CAdES verification status 1..10.
VELMORA_RU(kRuCades1, "Отсутствуют или имеют неправильный формат атрибуты со ссылками и значениями доказательств подлинности.\n");
VELMORA_RU(kRuCades2, "Сертификат, на ключе которого было подписано сообщение, не найден.\n");
VELMORA_RU(kRuCades3, "В сообщении не найден действительный штамп времени на подпись.\n");
VELMORA_RU(kRuCades4, "Значения ссылок на доказательства подлинности и сами доказательства, вложенные в сообщение, не соответствуют друг другу.\n");
VELMORA_RU(kRuCades5, "Не удалось построить цепочку для сертификата, на ключе которого подписано сообщение.\n");
VELMORA_RU(kRuCades6, "Ошибка проверки конечного сертификата на отзыв.\n");
VELMORA_RU(kRuCades7, "Ошибка проверки сертификата цепочки на отзыв.\n");
VELMORA_RU(kRuCades8, "Сообщение содержит неверную подпись.\n");
VELMORA_RU(kRuCades9, "В сообщении не найден действительный штамп времени на доказательства подлинности подписи.\n");
VELMORA_RU(kRuCades10, "Значение подписанного атрибута content-type не совпадает со значением, указанным в поле encapContentInfo.eContentType.\n");
// Indexed by status minus one, so the order must follow the status numbers. Status 8, the invalid
// signature, is entry 7.
constexpr MessagePair ErrorMsgsCades[] = {
    {kRuCades1.bytes, "Invalid revocation references and values.\n"},
    {kRuCades2.bytes, "Signer certificate not found.\n"},
    {kRuCades3.bytes, "Signature timestamp is incorrect.\n"},
    {kRuCades4.bytes, "Revocation references and values does not match each other.\n"},
    {kRuCades5.bytes, "Signer certificate chain could not be built to a trusted root authority.\n"},
    {kRuCades6.bytes, "Signer certificate could not be checked.\n"},
    {kRuCades7.bytes, "Certificate could not be checked.\n"},
    {kRuCades8.bytes, "Invalid signature.\n"},
    {kRuCades9.bytes, "CAdES-C timestamp is incorrect.\n"},
    {kRuCades10.bytes, "Incorrect content-type attribute.\n"},
};

// The pair of a table code, or null when family or pair lie beyond the
// tables.
const MessagePair* tablePair(int value) {
  // Value 303 splits into family 3 and pair 3, the wrong PIN text. Value 311 gives pair 11, one
  // past the eleven certificate entries, and is answered with null.
  const int family = value / 100;
  const int pair = value % 100;
  // Division truncates toward zero, so a negative value yields family 0 or less and stops here.
  // Past this test the remainder cannot be negative, and checking its upper bound is enough.
  if (family < 1 || family > static_cast<int>(sizeof ErrorMsgs / sizeof ErrorMsgs[0])) return nullptr;
  if (pair >= ErrorMsgs[family - 1].count) return nullptr;
  return &ErrorMsgs[family - 1].pairs[pair];
}

// Russian text to the terminal's code set; false when any step fails.
bool printRussian(const char* text) {
  size_t units = 0;
  // With a null buffer the converter only measures, and SUPPORT_SIZE_RETURNED is the good answer.
  // The filling call further down must answer 0 instead.
  if (support_to_utf16le("CP1251", nullptr, &units, text, std::strlen(text)) != SUPPORT_SIZE_RETURNED) return false;
  // The extra, zero-initialised unit guarantees a terminator for the scan below, whether or not
  // the converter writes one.
  std::unique_ptr<uint16_t[]> utf16(new (std::nothrow) uint16_t[units + 1]());
  if (!utf16) return false;
  size_t capacity = units + 1;
  if (support_to_utf16le("CP1251", utf16.get(), &capacity, text, std::strlen(text)) != 0) return false;
  // Counts the units before the first zero, so that no terminator is passed on as text to the
  // second conversion.
  size_t length = 0;
  while (length < units && utf16[length] != 0) ++length;

  // Names the character set of the process's current LC_CTYPE locale. That category is separate
  // from LC_MESSAGES, which check_rus looks at.
  const char* codeSet = nl_langinfo(CODESET);
  size_t bytes = 0;
  if (support_from_utf16le(codeSet, nullptr, &bytes, utf16.get(), length) != SUPPORT_SIZE_RETURNED) return false;
  std::unique_ptr<char[]> local(new (std::nothrow) char[bytes + 1]());
  if (!local) return false;
  size_t localCapacity = bytes + 1;
  if (support_from_utf16le(codeSet, local.get(), &localCapacity, utf16.get(), length) != 0) return false;
  // Printing through "%s" keeps percent signs in the text from being read as conversions. The
  // flush makes the message appear at once even when standard output is buffered.
  std::printf("%s", local.get());
  std::fflush(stdout);
  return true;
}

}  // namespace

// Russian output counts only if the whole conversion succeeds; otherwise the English text goes to
// the trace, so a message is not lost to an unsuitable terminal. Without an English text the first
// one is traced as it stands, which is how ErrorHandleEx passes system error texts. The last
// parameter is ignored.
void PrintString(const char* text, const char* englishText, int) {
  if (RusCodePage != 0 && text != nullptr && printRussian(text)) return;
  const char* shown = englishText != nullptr ? englishText : text;
  if (shown != nullptr) VTRACE(__func__, "%s", shown);
}

void PrintMessage(int id, int unused) {
  if (id < kFirstMessageId || id > kLastMessageId) return;
  const MessagePair pair = messageOf(id);
  PrintString(pair.russian, pair.english, unused);
}

void PrintCadesErrorMessage(int status, int unused) {
  // The upper bound comes from the table size, so a status beyond the table prints nothing and a
  // new entry extends the range by itself.
  if (status < 1 || status > static_cast<int>(sizeof ErrorMsgsCades / sizeof ErrorMsgsCades[0])) return;
  PrintString(ErrorMsgsCades[status - 1].russian, ErrorMsgsCades[status - 1].english, unused);
}

namespace {

// Formats both texts of a pair into two zero-filled buffers of `size` bytes
// with `format(buffer, size, text)` and prints them; returns `code`, or the
// table code of "no memory" when the buffers cannot be had.
template <typename Format>
int printPair(const MessagePair& pair, size_t size, int code, Format format) {
  // Value-initialised and allocated without exceptions: a short result stays terminated, and a
  // failed allocation shows up as a null pointer to test.
  std::unique_ptr<char[]> russian(new (std::nothrow) char[size]());
  std::unique_ptr<char[]> english(new (std::nothrow) char[size]());
  if (!russian || !english) return ErrorHandleEx(__FILE__, __LINE__, kErrNoMemory, static_cast<const char*>(nullptr));
  format(russian.get(), size, pair.russian);
  format(english.get(), size, pair.english);
  PrintString(russian.get(), english.get());
  return code;
}

}  // namespace

// Code -1 means "report the last error" and returns that error number. Code 0 means success and
// prints nothing. Anything else is treated as a table code, and once its text is printed the same
// code is returned, so a caller can report and return in one statement.
int ErrorHandleEx(const char* file, int line, int code, const char* argument) {
  (void)file;
  (void)line;
  if (code == -1) {
    // Read before anything else is called, since later calls could replace the last error.
    const DWORD error = GetLastError();
    if (error == 0) return 0;
    char* text = nullptr;
    // With ALLOCATE_BUFFER the function stores the address of a block it allocates into text,
    // hence the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1
    // alone, as no arguments are supplied for them.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    const DWORD length = FormatMessageA(flags, nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (length != 0 || text != nullptr) {
      PrintString(text, nullptr);
      std::free(text);
    } else {
      PrintMessage(kMsgUnknownError);
    }
    return static_cast<int>(error);
  }
  if (code == 0) return 0;

  const int value = code & ~kTableCodeFlag;
  // Values up to 99 belong to no family. The result is then that of the nested call, not the code
  // passed in.
  if (value <= 99) return ErrorHandleEx(__FILE__, __LINE__, kErrNoSuchMessage, static_cast<const char*>(nullptr));
  const MessagePair* pair = tablePair(value);
  // A code beyond the tables is handed back unchanged and nothing is printed.
  if (pair == nullptr) return code;
  if (argument == nullptr) {
    // Without an argument the text is copied through "%s", so a percent sign in it stays literal.
    // snprintf cuts anything beyond 199 characters.
    return printPair(*pair, 200, code,
                     [](char* buffer, size_t size, const char* text) { std::snprintf(buffer, size, "%s", text); });
  }
  // Here the table text itself is the format and the buffer grows with the argument. A text added
  // to the tables may therefore hold at most one conversion, of the type its callers supply, and
  // must double any literal percent sign.
  return printPair(*pair, std::strlen(argument) + 200, code, [argument](char* buffer, size_t size, const char* text) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, size, text, argument);
#pragma GCC diagnostic pop
  });
}

// Unlike the string overload, this one gives -1 and 0 no special meaning: both end as values below
// 100 and return kErrNoSuchMessage without printing.
int ErrorHandleEx(const char* file, int line, int code, int number) {
  (void)file;
  (void)line;
  const int value = code & ~kTableCodeFlag;
  if (value <= 99) return kErrNoSuchMessage;
  const MessagePair* pair = tablePair(value);
  if (pair == nullptr) return code;
  // The size is the 200 bytes of the plain case plus ten, the digits of 4294967295, the largest
  // 32-bit unsigned number.
  return printPair(*pair, 210, code, [number](char* buffer, size_t size, const char* text) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, size, text, static_cast<unsigned>(number));
#pragma GCC diagnostic pop
  });
}

void check_rus() {
  // A null locale argument only queries, so the host's setting is left as it is. In a process that
  // never called setlocale the answer is "C", and messages stay English.
  const char* locale = std::setlocale(LC_MESSAGES, nullptr);
  if (locale == nullptr) return;
  // The whole locale name must match, including case and code set spelling. A bare "ru_RU" is not
  // in the list and leaves the flag at zero.
  static constexpr const char* kRussianLocales[] = {"ru_RU.iso88595", "ru_RU.cp1251", "ru_RU.cp866",
                                                    "ru_RU.koi8r",    "ru_RU.utf8",   "ru_RU.UTF-8"};
  for (const char* name : kRussianLocales) {
    if (std::strcmp(locale, name) == 0) {
      RusCodePage = 1;
      return;
    }
  }
}


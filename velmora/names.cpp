// Distinguished names and certificate ids: hash ids, name parsing and
// comparison, "\u" escapes and serial-number text.
#include "names.h"

#include <mavik/wincompat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr char kEmailOid[] = "1.2.840.113549.1.9.1";

// Keywords recognised as whole words before the first-letter rules, so that
// SERIALNUMBER is no state and SURNAME no state either.
struct Keyword {
  const char* keyword;
  const char* oid;
};

// Matching is case-sensitive. A lower-case "cn" fits neither this table nor the prefix rules and
// keeps its own spelling.
constexpr Keyword kExactKeywords[] = {
    {"CN", "2.5.4.3"},
    {"C", "2.5.4.6"},
    {"L", "2.5.4.7"},
    {"S", "2.5.4.8"},
    {"ST", "2.5.4.8"},
    {"STREET", "2.5.4.9"},
    {"O", "2.5.4.10"},
    {"OU", "2.5.4.11"},
    {"T", "2.5.4.12"},
    {"TITLE", "2.5.4.12"},
    {"G", "2.5.4.42"},
    {"GIVENNAME", "2.5.4.42"},
    {"I", "2.5.4.43"},
    {"INITIALS", "2.5.4.43"},
    {"SN", "2.5.4.4"},
    {"SURNAME", "2.5.4.4"},
    {"E", kEmailOid},
    {"EMAIL", kEmailOid},
    {"EMAILADDRESS", kEmailOid},
    {"DC", "0.9.2342.19200300.100.1.25"},
    {"PS", "2.5.4.65"},
    {"PSEUDONYM", "2.5.4.65"},
    {"SERIALNUMBER", "2.5.4.5"},
    {"POSTALCODE", "2.5.4.17"},
    {"POSTALADDRESS", "2.5.4.16"},
    {"POBOX", "2.5.4.18"},
    {"TELEPHONENUMBER", "2.5.4.20"},
    {"DESCRIPTION", "2.5.4.13"},
    {"DNQUALIFIER", "2.5.4.46"},
    {"UID", "0.9.2342.19200300.100.1.1"},
    {"OGRN", "1.2.643.100.1"},
    {"OGRNIP", "1.2.643.100.5"},
    {"INN", "1.2.643.3.131.1.1"},
    {"INNLE", "1.2.643.100.4"},
    {"SNILS", "1.2.643.100.3"},
};

// A text shorter than the word compares unequal, so short keywords need no length check first.
bool beginsWith(const std::string& text, const char* word) { return text.compare(0, std::strlen(word), word) == 0; }

bool isDottedOid(const std::string& text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

// The first-letter and prefix rules for keywords that are no whole keyword.
const char* oidByPrefix(const std::string& keyword) {
  // The order of the tests decides. CN is tried before the bare C, and OGRNIP before OGRN, which
  // is its prefix. The exclusions in the one-letter rules leave longer words to later lines:
  // "SNILSX" is refused by the S rule and the SN rule and reaches SNILS at the end.
  const char first = keyword.empty() ? '\0' : keyword.front();
  if (beginsWith(keyword, "EMAIL") || first == 'E') return kEmailOid;
  if (beginsWith(keyword, "CN")) return "2.5.4.3";
  if (first == 'C') return "2.5.4.6";
  if (first == 'S' && !beginsWith(keyword, "SN") && !beginsWith(keyword, "STREET")) return "2.5.4.8";
  if (first == 'L') return "2.5.4.7";
  if (beginsWith(keyword, "STREET")) return "2.5.4.9";
  if (first == 'O' && !beginsWith(keyword, "OU") && !beginsWith(keyword, "OGRN")) return "2.5.4.10";
  if (beginsWith(keyword, "OU")) return "2.5.4.11";
  if (beginsWith(keyword, "TITLE") || first == 'T') return "2.5.4.12";
  if (beginsWith(keyword, "GIVENNAME") || first == 'G') return "2.5.4.42";
  if (beginsWith(keyword, "INITIALS")) return "2.5.4.43";
  if (first == 'I' && !beginsWith(keyword, "INN")) return "2.5.4.43";
  if (beginsWith(keyword, "SN") && !beginsWith(keyword, "SNILS")) return "2.5.4.4";
  if (beginsWith(keyword, "DC")) return "0.9.2342.19200300.100.1.25";
  if (beginsWith(keyword, "PS")) return "2.5.4.65";
  if (beginsWith(keyword, "OGRNIP")) return "1.2.643.100.5";
  if (beginsWith(keyword, "OGRN")) return "1.2.643.100.1";
  if (beginsWith(keyword, "INN")) return "1.2.643.3.131.1.1";
  if (beginsWith(keyword, "SNILS")) return "1.2.643.100.3";
  return nullptr;
}

// The OID text of a keyword, or the keyword itself when it names none.
std::string oidOfKeyword(const std::string& keyword) {
  for (const Keyword& entry : kExactKeywords) {
    if (keyword == entry.keyword) return entry.oid;
  }
  if (beginsWith(keyword, "OID.")) {
    const std::string dotted = keyword.substr(4);
    return isDottedOid(dotted) ? dotted : keyword;
  }
  const char* oid = oidByPrefix(keyword);
  return oid != nullptr ? oid : keyword;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The cast matters: isspace is undefined for negative values, which bytes above 0x7F have where
// char is signed.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A cursor over the zero-terminated working copy of a name.
class NameCursor {
 public:
  explicit NameCursor(std::string text) : text_(std::move(text)) {}

  bool atEnd() const { return position_ >= text_.size(); }
  // Answers zero at the end, so callers can compare with ',' or '=' without testing atEnd first.
  char current() const { return atEnd() ? '\0' : text_[position_]; }
  size_t position() const { return position_; }
  void moveTo(size_t position) { position_ = std::min(position, text_.size()); }
  void skipBlanks() {
    while (!atEnd() && text_[position_] == ' ') ++position_;
  }
  void skipOne(char c) {
    if (current() == c) ++position_;
  }
  size_t find(char c) const { return text_.find(c, position_); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  size_t position_ = 0;
};

// The end (inclusive) of a value that opens with a double quote: the first
// later quote that is neither escaped with a backslash nor doubled.
size_t quotedValueEnd(const std::string& text, size_t open) {
  // Starting after the opening quote keeps text[i - 1] in range. In "a""b" the doubled pair at
  // indexes 2 and 3 is stepped over, and the value ends at index 5.
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    if (text[i - 1] == '\\') continue;
    if (i + 1 < text.size() && text[i + 1] == '"') {
      ++i;
      continue;
    }
    return i;
  }
  // With no closing quote the value runs to the end of the text, commas included.
  return text.size() - 1;
}

// The end (exclusive) of an unquoted value: before the blanks that precede
// the next comma, or the end of the text.
size_t unquotedValueEnd(const std::string& text, size_t start, size_t& resumeAt) {
  const size_t comma = text.find(',', start);
  if (comma == std::string::npos) {
    resumeAt = text.size();
    return text.size();
  }
  // Parsing resumes at the comma itself, not at the trimmed end. For "Ann , O=X" the value is
  // "Ann" and the cursor lands on the comma, which the next round skips.
  resumeAt = comma;
  size_t end = comma;
  while (end > start && text[end - 1] == ' ') --end;
  return end;
}

// Quotes only delimit values: escaped quotes go with their backslash, then
// every remaining quote goes.
void dropQuotes(std::string& part) {
  std::string kept;
  kept.reserve(part.size());
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '\\' && i + 1 < part.size() && part[i + 1] == '"') {
      ++i;
      continue;
    }
    kept += part[i];
  }
  kept.erase(std::remove(kept.begin(), kept.end(), '"'), kept.end());
  part.swap(kept);
}

bool isAscii(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}

// Four hexadecimal digits at `position`, as one character value.
bool readEscapeDigits(const std::string& text, size_t position, wchar_t& value) {
  if (position + 4 > text.size()) return false;
  unsigned code = 0;
  for (size_t i = position; i < position + 4; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) return false;
    code = code * 16 + static_cast<unsigned>(digit);
  }
  value = static_cast<wchar_t>(code);
  return true;
}

}  // namespace

// A null buffer makes this a counting pass, so a caller can size the buffer and call again. The
// buffer's capacity is not passed in; half of length is always enough. Blanks may separate byte
// pairs but not split them: "01 2f" is two bytes, "0 1" fails. On -1 count is not written, though
// the buffer may already hold some bytes.
int readFromHexString(const char* text, int length, unsigned char* buffer, unsigned int* count) {
  unsigned int read = 0;
  int p = 0;
  auto skipSpace = [&] {
    while (p < length && isSpace(text[p])) ++p;
  };
  skipSpace();
  while (p < length) {
    if (p + 1 >= length) return -1;
    const int high = hexValue(text[p]);
    const int low = hexValue(text[p + 1]);
    if (high < 0 || low < 0) return -1;
    if (buffer != nullptr) buffer[read] = static_cast<unsigned char>(high * 16 + low);
    ++read;
    p += 2;
    skipSpace();
  }
  *count = read;
  return 0;
}

int parse_dn_string(char* text, int length, std::list<std::string>& parts) {
  parts.clear();
  // An earlier zero byte ends the name, and a length of zero or less gives an empty name, which
  // parses to no parts and 0.
  const size_t bounded = length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0;
  NameCursor cursor(std::string(text, bounded));
  // A reference into the cursor's own copy; it holds because the cursor never alters its text.
  const std::string& name = cursor.text();

  for (;;) {
    cursor.skipBlanks();
    if (cursor.current() == ',') {
      cursor.skipOne(',');
      cursor.skipBlanks();
    }
    if (cursor.atEnd()) return 0;
    if (cursor.current() == '=') return -1;

    const size_t keywordStart = cursor.position();
    const size_t equals = cursor.find('=');
    if (equals == std::string::npos) return -1;
    size_t keywordEnd = equals;
    while (keywordEnd > keywordStart && name[keywordEnd - 1] == ' ') --keywordEnd;
    std::string part = oidOfKeyword(name.substr(keywordStart, keywordEnd - keywordStart)) + "=";

    cursor.moveTo(keywordEnd);
    cursor.skipBlanks();
    if (cursor.current() == '=') {
      cursor.skipOne('=');
      cursor.skipBlanks();
    }
    // Only a value missing at the very end is refused. In "CN=,O=X" the first component is kept
    // with an empty value.
    if (cursor.atEnd()) return 24;

    const size_t valueStart = cursor.position();
    size_t valueEnd = 0;
    size_t resumeAt = 0;
    if (name[valueStart] == '"') {
      // quotedValueEnd returns the index of the closing quote, so one is added to get an exclusive
      // end.
      valueEnd = quotedValueEnd(name, valueStart) + 1;
      resumeAt = valueEnd;
    } else {
      valueEnd = unquotedValueEnd(name, valueStart, resumeAt);
    }
    part.append(name, valueStart, valueEnd - valueStart);
    dropQuotes(part);
    if (part.find("\\u") != std::string::npos && isAscii(part)) unescape_unicode_rdn(part);
    parts.push_back(std::move(part));
    cursor.moveTo(resumeAt);
  }
}

int unescape_unicode_rdn(std::string& part) {
  std::wstring wide;
  for (size_t i = 0; i < part.size();) {
    wchar_t escaped = 0;
    if (part[i] == '\\' && i + 1 < part.size() && part[i + 1] == 'u' && readEscapeDigits(part, i + 2, escaped)) {
      wide += escaped;
      // Six characters are consumed: the backslash, the u and four digits. An incomplete escape
      // fails readEscapeDigits and is copied literally.
      i += 6;
      continue;
    }
    wide += static_cast<wchar_t>(static_cast<unsigned char>(part[i]));
    ++i;
  }
  // Allows four bytes for each wide character and for the terminator, as much as UTF-8 can need.
  const int capacity = static_cast<int>(4 * (wide.size() + 1));
  std::unique_ptr<char[]> narrow(new (std::nothrow) char[static_cast<size_t>(capacity)]());
  if (!narrow) return 0;
  // Length -1 converts up to and including the terminator, which is why one is subtracted below.
  // If this or the allocation fails, part keeps its escaped text, and the result is still 0.
  const int written = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow.get(), capacity, nullptr, nullptr);
  if (written < 1) return 0;
  // The converted text never grows beyond the escaped text it replaces.
  const size_t limit = part.size();
  part.assign(narrow.get(), std::min(static_cast<size_t>(written - 1), limit));
  return 0;
}

// A subset test, not equality: each searched component must occur in the certificate's list, in
// any order, and extra certificate components are ignored. Strings must match exactly, and an
// empty search list matches every certificate.
bool is_equal_dns(std::list<std::string>& searched, std::list<std::string>& certificate) {
  return std::all_of(searched.begin(), searched.end(), [&](const std::string& wanted) {
    return std::find(certificate.begin(), certificate.end(), wanted) != certificate.end();
  });
}

// The blob is a little-endian integer, so its highest byte comes last: zero bytes at the end are
// dropped and the rest is written backwards. An empty or all-zero blob gives "0x0".
std::string BlobToHex(const CRYPTOAPI_BLOB& blob) {
  static constexpr char kDigits[] = "0123456789abcdef";
  size_t significant = blob.cbData;
  while (significant > 0 && blob.pbData[significant - 1] == 0) --significant;
  if (significant == 0) return "0x0";
  std::string text = "0x";
  // A set top bit gets an extra 0 digit, so the bytes 01 80 become "0x08001". Ids compared with
  // this text must be written the same way.
  if (blob.pbData[significant - 1] & 0x80) text += '0';
  for (size_t i = significant; i-- > 0;) {
    text += kDigits[blob.pbData[i] >> 4];
    text += kDigits[blob.pbData[i] & 0x0F];
  }
  return text;
}

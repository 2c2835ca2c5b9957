/*
 * Turns mavikadm's arguments into checked values. FindCommand yields the table entry of a command,
 * ParseOptions uses that entry's option set to fill the map, and CheckValues then judges the
 * values and how they combine, so the three build on one another in that order. ParseTarget splits
 * the target argument on its own. Functions that return a text report the first fault they meet,
 * and an empty text means accepted.
 */
#include "command_line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <initializer_list>

namespace mavikadm {

const char kUsage[] =
    "usage:\n"
    "  mavikadm add-cert <user|machine>/<store> <certificate.der|pem>\n"
    "           [--container <name>] [--container-location user|machine]\n"
    "           [--provtype 75|80|81] [--keyspec 1|2] [--provname <text>]\n"
    "  mavikadm add-crl <user|machine>/<store> <crl.der|pem>\n"
    "  mavikadm new-container <user|machine>/<name> --key <private-key.pem|der>\n"
    "           [--pin-fd <n>] [--no-pin]\n"
    "add-cert stores every certificate of a PEM or DER file, add-crl every CRL.\n"
    "The key of new-container is given decrypted (openssl pkey decrypts one).\n"
    "The PIN of new-container is the first line of standard input (asked twice\n"
    "on a terminal), or of file descriptor <n> with --pin-fd: 1 to 1024 bytes\n"
    "without the line end, no zero byte, and not \"!\" with up to two more bytes.\n";

// Judged after conversion, so that the range test sees characters, not UTF-8 bytes: U+00E9 passes,
// while a tab, U+007F and U+0085 are refused.
bool IsPlainText(const std::string& text) {
  std::wstring wide;
  if (!mavik::Utf8ToWide(text, wide)) return false;
  return std::none_of(wide.begin(), wide.end(), [](wchar_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); });
}

bool IsUsableName(const std::string& name) { return mavik::IsSafeName(name) && IsPlainText(name); }

namespace {

bool ParseLocation(const std::string& text, mavik::Location& location) {
  // Tested first because the choice below would turn any other word into user.
  if (text != "user" && text != "machine") return false;
  location = text == "machine" ? mavik::Location::machine : mavik::Location::user;
  return true;
}

}  // namespace

bool ParseTarget(const std::string& text, Target& target) {
  // Split at the first slash: "user/a/b" gives the name "a/b", which IsUsableName then judges. On
  // false the target may already be partly filled.
  size_t slash = text.find('/');
  if (slash == std::string::npos || !ParseLocation(text.substr(0, slash), target.location)) return false;
  target.name = text.substr(slash + 1);
  return IsUsableName(target.name);
}

// The entry found lies in a static table, so the pointer stays valid until the program ends.
const Command* FindCommand(const std::string& name) {
  static const Command kCommands[] = {
      {"add-cert", "a certificate file",
       {"--container", "--container-location", "--provtype", "--keyspec", "--provname"}},
      {"add-crl", "a CRL file", {}},
      {"new-container", nullptr, {"--key", "--pin-fd", "--no-pin"}},
  };
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::string ParseOptions(int argc, char** argv, int first, const Command& command, Options& options) {
  for (int i = first; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.compare(0, 2, "--") != 0) return "unexpected argument: " + option;
    if (command.options.count(option) == 0) return std::string(command.name) + " takes no option " + option;
    if (options.count(option) != 0) return option + " is given twice";
    if (option == "--no-pin") {
      // Stored with an empty value, so that count() finds it, and no argument is consumed.
      options[option] = "";
      continue;
    }
    if (i + 1 >= argc) return option + " needs a value";
    // The next argument is taken whatever it looks like: "--container --keyspec 1" stores
    // "--keyspec" as the container, then stops at "1" as an unexpected argument.
    options[option] = argv[++i];
  }
  return std::string();
}

std::string OptionValue(const Options& options, const char* name, const std::string& fallback) {
  auto found = options.find(name);
  return found == options.end() ? fallback : found->second;
}

bool ParseDescriptor(const std::string& text, int& fd) {
  char* end = nullptr;
  // strtol reports overflow through errno and does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  const long number = std::strtol(text.c_str(), &end, 10);
  // An empty text needs its own test, since strtol then stops at the terminator as after a good
  // number; "3x" stops at the x. INT_MAX matters where long is wider than int.
  if (text.empty() || *end != '\0' || errno != 0 || number < 0 || number > INT_MAX) return false;
  fd = static_cast<int>(number);
  return true;
}

std::string CheckValues(const Command& command, const Options& options) {
  auto given = [&options](const char* name) { return options.count(name) != 0; };
  // An absent option passes. The list grows while values are compared and is used only when none
  // matched: "--keyspec 3" ends as "--keyspec takes 1, 2, not "3"".
  auto oneOf = [&options](const char* name, std::initializer_list<const char*> values) -> std::string {
    auto found = options.find(name);
    if (found == options.end()) return std::string();
    std::string list;
    for (const char* value : values) {
      if (found->second == value) return std::string();
      list += list.empty() ? value : std::string(", ") + value;
    }
    return std::string(name) + " takes " + list + ", not \"" + found->second + "\"";
  };
  if (std::string(command.name) == "add-cert") {
    for (const char* name : {"--container-location", "--provtype", "--keyspec", "--provname"})
      if (given(name) && !given("--container")) return std::string(name) + " belongs to a key link: it needs --container";
    for (const std::string& fault : {oneOf("--container-location", {"user", "machine"}),
                                     oneOf("--provtype", {"75", "80", "81"}), oneOf("--keyspec", {"1", "2"})})
      if (!fault.empty()) return fault;
    // Asked only when given: an absent option would be judged as an empty name.
    if (given("--container") && !IsUsableName(OptionValue(options, "--container")))
      return "bad container name \"" + OptionValue(options, "--container") + "\"";
    if (given("--provname") && !IsPlainText(OptionValue(options, "--provname")))
      return "--provname takes UTF-8 text without line ends or other control characters";
  }
  if (std::string(command.name) == "new-container") {
    if (!given("--key")) return "new-container needs --key";
    if (given("--no-pin") && given("--pin-fd")) return "--pin-fd and --no-pin exclude each other";
    // Parsed only to test the text; the number is dropped here.
    int fd = 0;
    if (given("--pin-fd") && !ParseDescriptor(OptionValue(options, "--pin-fd"), fd))
      return "--pin-fd needs a descriptor number, not \"" + OptionValue(options, "--pin-fd") + "\"";
  }
  return std::string();
}

}  // namespace mavikadm

// Trace contexts of the support library. A context knows its module, the
// levels enabled for it and where its lines go; it is configured from the
// environment when it is opened and read-only afterwards, so several threads
// may print through one context.
#include <ortane/support.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

struct TSupportDbContext_ {
  std::string module;
  uint32_t levels = 0;  // bit n set: level n enabled
  int fd = -1;          // the lines' destination
  bool ownsFd = false;
  std::string file;     // the file fd appends to; empty for standard error
};

namespace {

constexpr unsigned kPrintLevel = 8;
constexpr unsigned kMaxLevel = 31;

bool parseLevel(const char*& cursor, unsigned& level) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(cursor, &end, 10);
  if (end == cursor || errno != 0 || value < 1 || value > kMaxLevel) return false;
  level = static_cast<unsigned>(value);
  cursor = end;
  return true;
}

// "all", or a comma-separated list of levels and ranges ("1-4,8"). Anything
// malformed enables nothing, so a typo never turns on more than was asked.
uint32_t parseLevels(const char* text) {
  if (std::strcmp(text, "all") == 0) return 0xFFFFFFFEu;
  uint32_t levels = 0;
  const char* cursor = text;
  while (*cursor != '\0') {
    unsigned first = 0;
    if (!parseLevel(cursor, first)) return 0;
    unsigned last = first;
    if (*cursor == '-') {
      ++cursor;
      if (!parseLevel(cursor, last) || last < first) return 0;
    }
    for (unsigned level = first; level <= last; ++level) levels |= 1u << level;
    if (*cursor == ',') {
      ++cursor;
    } else if (*cursor != '\0') {
      return 0;
    }
  }
  return levels;
}

// Writes the whole block in one call so that lines of concurrent threads do
// not interleave (O_APPEND for files).
void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// The text of a printf-style format; false when it cannot be formatted.
bool formatText(std::string& text, const char* format, va_list args) {
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (length < 0) return false;
  text.assign(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return true;
}

std::string timestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char text[40];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%06ldZ", now.tv_nsec / 1000);
  return text;
}

// A fault of the trace configuration is said on standard error once per
// process, however many modules open a context from the same environment.
__attribute__((format(printf, 2, 3))) void sayOnce(std::atomic_flag& said, const char* format, ...) {
  if (said.test_and_set()) return;
  va_list args;
  va_start(args, format);
  std::string text;
  const bool formatted = formatText(text, format, args);
  va_end(args);
  if (formatted) writeAll(STDERR_FILENO, text.data(), text.size());
}

std::atomic_flag levelsRefusalSaid = ATOMIC_FLAG_INIT;
std::atomic_flag fileRefusalSaid = ATOMIC_FLAG_INIT;

}  // namespace

extern "C" {

TSupportDbContext_* support_print_init(const char* reserved, const char* module, const char* config,
                                       unsigned flags) {
  (void)reserved;
  (void)config;
  (void)flags;
  const char* levelsText = std::getenv("ORTANE_TRACE");
  if (levelsText == nullptr || *levelsText == '\0' || module == nullptr) return nullptr;

  auto* context = new (std::nothrow) TSupportDbContext_;
  if (context == nullptr) return nullptr;
  context->module = module;
  context->levels = parseLevels(levelsText);
  if (context->levels == 0) {
    sayOnce(levelsRefusalSaid,
            "ortane: ORTANE_TRACE=\"%s\" names no trace level (\"all\", or levels 1 to 31 and ranges such as "
            "\"1-4,8\"): nothing is traced\n",
            levelsText);
  }

  // A file that cannot be opened must not lose the lines, which may hold the
  // only reason of a failure: they go to standard error instead.
  context->fd = STDERR_FILENO;
  const char* file = std::getenv("ORTANE_TRACE_FILE");
  if (file != nullptr && *file != '\0' && std::strcmp(file, "-") != 0) {
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      context->fd = fd;
      context->ownsFd = true;
      context->file = file;
    } else {
      sayOnce(fileRefusalSaid,
              "ortane: cannot open the trace file %s (ORTANE_TRACE_FILE): %s; the trace goes to standard error\n",
              file, std::strerror(errno));
    }
  }
  return context;
}

void support_print_done(TSupportDbContext_* context) {
  if (context == nullptr) return;
  if (context->ownsFd) ::close(context->fd);
  delete context;
}

int support_print_is(const TSupportDbContext_* context, unsigned level) {
  if (context == nullptr || level > kMaxLevel) return 0;
  return (context->levels >> level) & 1u;
}

const char* support_print_file(const TSupportDbContext_* context) {
  return context == nullptr || context->file.empty() ? nullptr : context->file.c_str();
}

void support_dprint_print_(const TSupportDbContext_* context, const char* format, const char* file, int line,
                           const char* function, ...) {
  (void)file;
  if (context == nullptr || format == nullptr) return;
  va_list args;
  va_start(args, function);
  std::string text;
  const bool formatted = formatText(text, format, args);
  va_end(args);
  if (!formatted) return;

  std::string record = timestamp();
  record += ' ';
  record += context->module;
  record += '[';
  record += std::to_string(kPrintLevel);
  record += "] ";
  record += function != nullptr ? function : "?";
  record += ':';
  record += std::to_string(line);
  record += ' ';
  record += text;
  if (record.empty() || record.back() != '\n') record += '\n';
  writeAll(context->fd, record.data(), record.size());
}
}

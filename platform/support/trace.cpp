// Trace contexts of the support library. A context knows its module, the
// levels enabled for it and where its lines go; it is configured from the
// environment when it is opened and read-only afterwards, so several threads
// may print through one context.
#include <ortane/support.h>

#include <fcntl.h>
#include <unistd.h>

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

  const char* file = std::getenv("ORTANE_TRACE_FILE");
  if (file == nullptr || *file == '\0' || std::strcmp(file, "-") == 0) {
    context->fd = STDERR_FILENO;
  } else {
    context->fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (context->fd < 0) {
      delete context;
      return nullptr;
    }
    context->ownsFd = true;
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

void support_dprint_print_(const TSupportDbContext_* context, const char* format, const char* file, int line,
                           const char* function, ...) {
  (void)file;
  if (context == nullptr || format == nullptr) return;
  va_list args;
  va_start(args, function);
  va_list sizing;
  va_copy(sizing, args);
  const int textLength = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (textLength < 0) {
    va_end(args);
    return;
  }
  std::string text(static_cast<size_t>(textLength) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  va_end(args);
  text.resize(static_cast<size_t>(textLength));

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

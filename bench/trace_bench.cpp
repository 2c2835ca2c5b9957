// One trace line of the support library, written to a regular file in two
// ways: as the trace file, whose writes hold SIGXFSZ in the calling thread
// (mask, write, mask back), since the file may reach the host's file-size
// limit; and as standard error, whose writes hold SIGPIPE as well, since
// standard error may be a pipe whose reader left. The signals held around a
// write are set in one call; standard error costs one system call more,
// which tells whether it is a pipe or socket to be written only where it
// has room.
//
//   build/bin/trace_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>
#include <ortane/support.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A regular file in the system's temporary folder, removed at the end.
class ScratchFile {
 public:
  ScratchFile() : path_((std::filesystem::temp_directory_path() / "trace-bench-XXXXXX").string()) {
    const int fd = mkstemp(path_.data());
    if (fd >= 0) close(fd);
  }
  ~ScratchFile() { unlink(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TSupportDbContext_* openContext(const char* file) {
  setenv("ORTANE_TRACE", "8", 1);
  setenv("ORTANE_TRACE_FILE", file, 1);
  return support_print_init(nullptr, "bench", nullptr, 0);
}

void writeLines(benchmark::State& state, const TSupportDbContext_* context) {
  int number = 0;
  for (auto _ : state) {
    support_dprint_print_(context, "#info#: a trace line of ordinary length, number %d\n", __FILE__, __LINE__,
                          "writeLines", ++number);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LineToTraceFile(benchmark::State& state) {
  const ScratchFile file;
  TSupportDbContext_* context = openContext(file.path().c_str());
  if (support_print_file(context) == nullptr) state.SkipWithError("the trace file was not taken");
  writeLines(state, context);
  support_print_done(context);
}
BENCHMARK(BM_LineToTraceFile);

void BM_LineToStandardError(benchmark::State& state) {
  const ScratchFile file;
  const int saved = dup(STDERR_FILENO);
  const int fd = open(file.path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  dup2(fd, STDERR_FILENO);
  close(fd);
  TSupportDbContext_* context = openContext("-");
  writeLines(state, context);
  support_print_done(context);
  dup2(saved, STDERR_FILENO);
  close(saved);
}
BENCHMARK(BM_LineToStandardError);

}  // namespace

BENCHMARK_MAIN();

// Runs a program in a child process with an environment of the test's
// choosing and collects its standard output: the provider reads its
// configuration when it loads, so every configuration needs a process.
#ifndef VELMORA_TESTS_CHILD_PROCESS_H
#define VELMORA_TESTS_CHILD_PROCESS_H

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ChildResult {
  int exitCode = -1;
  std::string output;  // standard output
  std::string errors;  // standard error, when it is collected
};

// Where the child's standard error goes: to this process's, or into
// ChildResult::errors.
enum class ChildErrors { passedOn, collected };

// `environment` is added to a copy of this process's environment with every
// ORTANE_* and QX_SSF_* variable, and every variable it names, removed first.
// The child runs in the folder `folder`, or in this process's when it is
// empty.
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& environment,
                     ChildErrors errors = ChildErrors::passedOn, const std::string& folder = "");

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
// Writes `bytes` as the whole file `path`; throws, saying what failed and
// why, when the file cannot be made or written whole.
void writeFile(const std::string& path, const std::string& bytes);

// A file written for one scope (a CRL put into a store, say), removed when
// the object goes.
class ScopedFile {
 public:
  ScopedFile(std::string path, const std::string& bytes);
  ~ScopedFile();
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;

 private:
  std::string path_;
};
// A PIN file of the test PKI without its line end.
std::string readPin(const std::string& path);

// Runs openssl under the given configuration file (the fixtures' one loads
// the GOST engine), in the folder `folder` when it is given: relative names
// there reach openssl whole, where it would split some lists of paths
// (ts -untrusted) at the spaces of an absolute one.
ChildResult runOpenssl(const std::string& config, const std::vector<std::string>& arguments,
                       const std::string& folder = "");

}  // namespace testing_support

#endif

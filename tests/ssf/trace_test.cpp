// Configuration from the environment, the trace and the bilingual messages,
// seen from a host process started with each case's environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ssf_helpers.h"
#include "test_needs.h"
#include "velmora.h"

namespace ssftest {
namespace {

using testing_support::readFile;
using testing_support::subjectOf;
using namespace std::string_literals;

TEST(Configuration, Defaults) {
  EXPECT_EQ(probe({"config"}).output,
            "verifyCertFlags=40000000\n"
            "verifyCertFlagsOnSelect=40000000\n"
            "verifyCertOnSign=1\n"
            "verifyCertAcceptableStatus=00000000\n"
            "userIdIsCertHash=0\n"
            "askPinWhenEmpty=0\n"
            "tspServices=0\n");
}

TEST(Configuration, EnvironmentValues) {
  struct Case {
    const char* variable;
    const char* value;
    const char* expectedLine;
  };
  const Case cases[] = {
      {"QX_SSF_USERID", "CERT_HASH", "userIdIsCertHash=1"},
      {"QX_SSF_USERID", "cert_hash", "userIdIsCertHash=0"},
      {"QX_SSF_USERID", "CERT_HASH ", "userIdIsCertHash=0"},
      {"QX_SSF_VERIFYCERTFLAGS", "0x7", "verifyCertFlags=00000007"},
      {"QX_SSF_VERIFYCERTFLAGS", "zz", "verifyCertFlags=40000000"},
      {"QX_SSF_VERIFYCERTFLAGS", " 10", "verifyCertFlags=00000010"},
      {"QX_SSF_VERIFYCERTFLAGS_ONSELECT", "30000000", "verifyCertFlagsOnSelect=30000000"},
      {"QX_SSF_VERIFYCERTACCEPTABLESTATUS", "41x", "verifyCertAcceptableStatus=00000041"},
      {"QX_SSF_ASK_PIN_WHEN_EMPTY", "yes", "askPinWhenEmpty=1"},
      {"QX_SSF_ASK_PIN_WHEN_EMPTY", "True", "askPinWhenEmpty=1"},
      {"QX_SSF_ASK_PIN_WHEN_EMPTY", "1", "askPinWhenEmpty=1"},
      {"QX_SSF_ASK_PIN_WHEN_EMPTY", "11", "askPinWhenEmpty=0"},
      {"QX_SSF_ASK_PIN_WHEN_EMPTY", "on", "askPinWhenEmpty=0"},
      {"QX_SSF_ASK_PIN_WHEN_EMPTY", "", "askPinWhenEmpty=0"},
      {"QX_SSF_VERIFYCERTFLAGS_ONSIGN", "no", "verifyCertOnSign=0"},
      {"QX_SSF_VERIFYCERTFLAGS_ONSIGN", "False", "verifyCertOnSign=0"},
      {"QX_SSF_VERIFYCERTFLAGS_ONSIGN", "0", "verifyCertOnSign=0"},
      {"QX_SSF_VERIFYCERTFLAGS_ONSIGN", "00", "verifyCertOnSign=1"},
      {"QX_SSF_ADD_TSP", ";a;;b;", "tspServices=4[][a][][b]"},
      {"QX_SSF_ADD_TSP", "a;;b", "tspServices=3[a][][b]"},
      {"QX_SSF_ADD_TSP", ";a", "tspServices=2[][a]"},
      {"QX_SSF_ADD_TSP", "a;", "tspServices=1[a]"},
      {"QX_SSF_ADD_TSP", "", "tspServices=0"},
      {"QX_SSF_ADD_TSP", "http://127.0.0.1:8080/tsp", "tspServices=1[http://127.0.0.1:8080/tsp]"},
  };
  for (const Case& c : cases) {
    const std::string output = probe({"config"}, {{c.variable, c.value}}).output;
    EXPECT_TRUE(contains(output, std::string(c.expectedLine) + "\n")) << c.variable << "='" << c.value << "'\n" << output;
  }
}

// A hexadecimal setting is read as scanf's "%x" reads it, except where that
// would take a typo for a number: digits that do not fit 32 bits (where
// "%x" wraps, "100000000" to 0) and a 0x with no digit after it (which
// glibc's "%x" reads as 0). Then the field keeps its default and the trace
// says why.
TEST(Configuration, HexadecimalTyposKeepTheDefault) {
  struct Case {
    const char* variable;
    const char* value;
    const char* expectedLine;
    const char* warning;  // null: none
  };
  const char* tooLarge = "does not fit 32 bits";
  const char* bare0x = "has no hexadecimal digit after its 0x";
  const Case cases[] = {
      {"QX_SSF_VERIFYCERTFLAGS", "100000000", "verifyCertFlags=40000000", tooLarge},
      {"QX_SSF_VERIFYCERTFLAGS_ONSELECT", "100000000", "verifyCertFlagsOnSelect=40000000", tooLarge},
      {"QX_SSF_VERIFYCERTACCEPTABLESTATUS", "100000000", "verifyCertAcceptableStatus=00000000", tooLarge},
      {"QX_SSF_VERIFYCERTFLAGS", "0x100000000", "verifyCertFlags=40000000", tooLarge},
      {"QX_SSF_VERIFYCERTFLAGS", "1FFFFFFFF", "verifyCertFlags=40000000", tooLarge},
      {"QX_SSF_VERIFYCERTFLAGS", "-100000000", "verifyCertFlags=40000000", tooLarge},
      {"QX_SSF_VERIFYCERTFLAGS", "0x", "verifyCertFlags=40000000", bare0x},
      {"QX_SSF_VERIFYCERTFLAGS", "0X", "verifyCertFlags=40000000", bare0x},
      {"QX_SSF_VERIFYCERTFLAGS", "0xzz", "verifyCertFlags=40000000", bare0x},
      {"QX_SSF_VERIFYCERTFLAGS", " \t-0x", "verifyCertFlags=40000000", bare0x},
      {"QX_SSF_VERIFYCERTFLAGS", "+0X 1", "verifyCertFlags=40000000", bare0x},
      {"QX_SSF_VERIFYCERTFLAGS_ONSELECT", "0x", "verifyCertFlagsOnSelect=40000000", bare0x},
      {"QX_SSF_VERIFYCERTACCEPTABLESTATUS", "0xg1", "verifyCertAcceptableStatus=00000000", bare0x},
      {"QX_SSF_VERIFYCERTFLAGS", "FFFFFFFF", "verifyCertFlags=ffffffff", nullptr},
      {"QX_SSF_VERIFYCERTFLAGS", "  0000000010", "verifyCertFlags=00000010", nullptr},
      {"QX_SSF_VERIFYCERTFLAGS", "+0X00000000FFFFFFFFz", "verifyCertFlags=ffffffff", nullptr},
      {"QX_SSF_VERIFYCERTFLAGS", "-1", "verifyCertFlags=ffffffff", nullptr},
      {"QX_SSF_VERIFYCERTFLAGS", "-0x1", "verifyCertFlags=ffffffff", nullptr},
      {"QX_SSF_VERIFYCERTFLAGS", "0x0", "verifyCertFlags=00000000", nullptr},
      {"QX_SSF_VERIFYCERTFLAGS", "0", "verifyCertFlags=00000000", nullptr},
      {"QX_SSF_VERIFYCERTFLAGS", "0xa", "verifyCertFlags=0000000a", nullptr},
      {"QX_SSF_VERIFYCERTFLAGS", "00x100000000", "verifyCertFlags=00000000", nullptr},
      {"QX_SSF_VERIFYCERTFLAGS", "x1", "verifyCertFlags=40000000", nullptr},
      {"QX_SSF_VERIFYCERTFLAGS", "", "verifyCertFlags=40000000", nullptr},
      {"QX_SSF_VERIFYCERTFLAGS", "-", "verifyCertFlags=40000000", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "='" + c.value + "'");
    const ProbeRun run = probe({"config"}, {{c.variable, c.value}});
    EXPECT_TRUE(contains(run.output, std::string(c.expectedLine) + "\n")) << run.output;
    if (c.warning != nullptr) {
      const std::string line = c.expectedLine;
      std::string shown = c.value;
      for (size_t tab; (tab = shown.find('\t')) != std::string::npos;) shown.replace(tab, 1, "\\x09");
      const std::string warning = std::string("#warn# ") + c.variable + "='" + shown + "' " + c.warning +
                                  ": the default " + line.substr(line.find('=') + 1) + " is kept.\n";
      EXPECT_TRUE(contains(run.trace, " get_configFromEnv:")) << run.trace;
      EXPECT_TRUE(contains(run.trace, warning)) << run.trace;
    } else {
      EXPECT_FALSE(contains(run.trace, "#warn#")) << run.trace;
    }
  }
}

TEST(Messages, ErrorHandleEx) {
  struct Case {
    std::vector<std::string> arguments;
    const char* result;
    const char* traced;  // null: nothing at all is traced
  };
  const Case cases[] = {
      {{"error", "ffffffff", "0"}, "00000000", nullptr},
      {{"error", "0"}, "00000000", nullptr},
      {{"error", "ffffffff", "2"}, "00000002", "The system cannot find the file specified.\n"},
      {{"error", "ffffffff", "80092004"}, "80092004", nullptr},
      {{"error", "ffffffff", "12345678"}, "12345678", "Unknown error.\n"},
      {{"error", "200001f6"}, "200001f6", "Bad signature algorithm.\n"},
      {{"error", "200001f8"}, "200001f8", "Signature isn't found.\n"},
      {{"error", "20000064"}, "20000064", "No enough memory.\n"},
      {{"error", "5"}, "20000070", nullptr},           // no table code: reported as 0x20000070
      {{"error", "20000390"}, "20000390", nullptr},    // family beyond the tables
      {{"error", "2000006f"}, "2000006f", nullptr},    // pair beyond its family
      {{"error-number", "200001f6", "3"}, "200001f6", "Bad signature algorithm.\n"},
      {{"error-number", "0", "3"}, "20000070", nullptr},
  };
  for (const Case& c : cases) {
    const ProbeRun run = probe(c.arguments);
    EXPECT_EQ(run.output, std::string("result=") + c.result + "\n") << c.arguments[1];
    if (c.traced == nullptr) {
      if (c.arguments[1] != "ffffffff" || c.arguments[2] != "80092004") {
        EXPECT_EQ(run.trace, "") << c.arguments[1];
      }
    } else {
      EXPECT_TRUE(contains(run.trace, std::string("velmora[8] PrintString:"))) << run.trace;
      EXPECT_TRUE(contains(run.trace, c.traced)) << c.arguments[1] << "\n" << run.trace;
    }
  }
}

TEST(Messages, CadesStatusesAndGeneralMessages) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"cades", "1"}, "Invalid revocation references and values.\n"},
      {{"cades", "8"}, "Invalid signature.\n"},
      {{"cades", "10"}, "Incorrect content-type attribute.\n"},
      {{"cades", "0"}, nullptr},
      {{"cades", "11"}, nullptr},
      {{"message", "116"}, "Encrypted message is created.\n"},
      {{"message", "134"}, " Signature's verified.\n"},
      {{"message", "144"}, "Signer certificate not found.\n"},
  };
  for (const auto& [arguments, traced] : cases) {
    const std::string trace = probe(arguments).trace;
    if (traced == nullptr) {
      EXPECT_EQ(trace, "") << arguments[1];
    } else {
      EXPECT_TRUE(contains(trace, std::string(" ") + traced)) << arguments[1] << "\n" << trace;
    }
  }
}

TEST(Messages, PercentSignIsTracedUnchanged) {
  EXPECT_TRUE(contains(probe({"print", "100% done %s %n"}).trace, " 100% done %s %n\n"));
}

// The Russian text is converted to the code set of the process's locale;
// where that cannot hold it (the "C" locale of a host that never called
// setlocale), the English text goes to the trace. The system's texts are
// ASCII and reach standard output in any locale.
TEST(Messages, RussianTextGoesToStandardOutput) {
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
    std::string traced;  // a part of the trace; the trace is empty when this is
  };
  const Case cases[] = {
      {{"russian"}, "Неизвестный алгоритм подписи.\n", ""},
      {{"russian", "C"}, "", " Bad signature algorithm.\n"},
      {{"russian", "C", "5"}, "Access is denied.\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : "C.UTF-8");
    const ProbeRun run = probe(c.arguments);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, c.output);
    if (c.traced.empty()) {
      EXPECT_EQ(run.trace, "");
    } else {
      EXPECT_TRUE(contains(run.trace, c.traced)) << run.trace;
    }
  }
}

// A whole line of the trace: "<UTC time> <module>[8] <function>:<line> <text>".
bool isTraceLine(const std::string& line) {
  static const std::regex layout(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z [a-z]+\[8\] \S+:\d+ .*)");
  return std::regex_match(line, layout);
}

// Every line of the trace is whole, its layout and banners included, also
// where the shell sent it into the file of the host's own output (through
// /dev/stdout, /dev/stderr or by the file's name), whose offset starts at
// the file's start: the host's lines and the trace's follow each other
// there, none written over the other.
TEST(Trace, BannersAndLineLayout) {
  const ProbeRun good = probe({"query", "FORMATS"});
  EXPECT_TRUE(contains(good.trace, "velmora[8] SsfQueryProperties:")) << good.trace;
  EXPECT_TRUE(contains(good.trace, " ****************#start#****************\n"));
  EXPECT_TRUE(contains(good.trace, " ++++++++++++++++#success#++++++++++++++++\n"));

  const ProbeRun bad = probe({"query", "formats"});
  EXPECT_EQ(bad.output, "result=3\n");
  EXPECT_TRUE(contains(bad.trace, " #error#: Invalid Property name\n"));
  EXPECT_TRUE(contains(bad.trace, " !!!!!!!!!!!!!!!!#error#!!!!!!!!!!!!!!!!\n"));
  for (const ProbeRun* run : {&good, &bad}) {
    for (const std::string& line : lines(run->trace)) EXPECT_TRUE(isTraceLine(line)) << line;
  }

  const std::string notAMessage = scratchWith("not-a-message.p7", "not a signed message");
  const std::string result = "SsfVerify: 12 (DECODE_FAILED)";
  const std::string pointer = "ssfhost: the reason is in the provider's trace (level 8, ORTANE_TRACE=8), in ";
  const struct Case {
    const char* traceFile;  // $OUT: the file the shell sends the host's output to
    const char* sent;       // what of the host's output the shell sends there
    std::string hostLine;   // the host's line that reaches the file
  } cases[] = {
      {"/dev/stdout", ">", result},
      {"/dev/stderr", "2>", pointer + "/dev/stderr"},
      {"$OUT", ">", result},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.traceFile) + ", standard " + (c.sent[0] == '>' ? "output" : "error") + " sent there");
    const std::string out = scratchFile("host-output.log");
    const std::string script = "ORTANE_TRACE=8 ORTANE_TRACE_FILE=\"" + std::string(c.traceFile) +
                               "\" \"$HOST\" --lib \"$LIB\" verify --in \"$IN\" " + c.sent + " \"$OUT\"";
    testing_support::runChild("/bin/sh", {"-c", script},
                              {{"HOST", SSFHOST}, {"LIB", LIBVELMORA}, {"IN", notAMessage}, {"OUT", out},
                               {"MAVIK_ROOT", Pki::get().file("root")}},
                              testing_support::ChildErrors::collected);
    const std::string written = readFile(out);
    EXPECT_TRUE(contains(written, " ****************#start#****************\n")) << written;
    EXPECT_TRUE(contains(written, " !!!!!!!!!!!!!!!!#error#!!!!!!!!!!!!!!!!\n")) << written;
    size_t hostLines = 0;
    for (const std::string& line : lines(written)) {
      if (line == c.hostLine) {
        ++hostLines;
      } else {
        EXPECT_TRUE(isTraceLine(line)) << line;
      }
    }
    EXPECT_EQ(hostLines, 1u) << written;
  }
}

TEST(Trace, FormatWarnings) {
  struct Case {
    std::vector<std::string> arguments;
    const char* result;
    std::string traced;
  };
  const std::string longName(256, 'A');
  const Case cases[] = {
      {{"encode", "PKCS7", "0"}, "result=2 length=0", "#warn# Invalid format name lnegth (0)\n"},
      {{"encode", "PKCS7", "257"}, "result=2 length=0", "#warn# Invalid format name lnegth (257)\n"},
      {{"encode", "PKCS7", "256"}, "result=2 length=0", ("#warn# Unknown format name ('PKCS7" + longName.substr(5) + "').\n")},
      {{"encode", "RAW_GOST"}, "result=0 length=3", "#warn# Unknown format name ('RAW_GOST').\n"},
      {{"encode", "PKCS7_CADES"}, "result=0 length=3", "SsfEncode:"},
  };
  for (const Case& c : cases) {
    const ProbeRun run = probe(c.arguments);
    EXPECT_EQ(run.output, std::string(c.result) + "\n") << c.arguments[1];
    EXPECT_TRUE(contains(run.trace, c.traced)) << c.arguments[1] << "\n" << run.trace;
  }
}

TEST(Trace, NothingWhenLevelEightIsDisabled) {
  for (const char* levels : {"1-7", "9,10"}) {
    const ProbeRun run = probe({"query", "formats"}, {{"ORTANE_TRACE", levels}});
    EXPECT_EQ(run.output, "result=3\n");
    EXPECT_EQ(run.trace, "") << levels;
  }
}

// Opens the read end of a FIFO if the case still runs after ten seconds,
// and holds it until the case ends: a library that waits in its open for a
// reader is then let go, and the case fails instead of hanging. (A host
// under load may take more than a second to reach its open: a reader that
// came sooner would be taken for one that was there from the start.)
class FifoReaderLater {
 public:
  explicit FifoReaderLater(const std::string& fifo)
      : thread_([this, fifo] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (done_.wait_for(lock, std::chrono::seconds(10), [this] { return finished_; })) return;
          const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          done_.wait(lock, [this] { return finished_; });
          if (reader >= 0) close(reader);
        }) {}
  ~FifoReaderLater() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }
  FifoReaderLater(const FifoReaderLater&) = delete;
  FifoReaderLater& operator=(const FifoReaderLater&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// What the trace does, as its contexts answer, and where a line of each
// context with level 8 on goes: a file that cannot be opened, or is not a
// regular file, a FIFO with a reader or /dev/null, leaves the lines on
// standard error, and it and a level list that names no level are said once
// per process, however many modules open a context. /dev/null takes the
// lines and discards them; another device is refused.
TEST(Trace, ContextsSayWhereTheLinesGo) {
  const std::string file = scratchFile("contexts.log");
  const std::string unopenable = scratchFile("no-such-folder") + "/trace.log";
  const std::string folder = scratchFile("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string fifo = scratchFile("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto cannotOpen = [](const std::string& path, const std::string& reason) {
    return "ortane: cannot open the trace file " + path + " (ORTANE_TRACE_FILE): " + reason +
           "; the trace goes to standard error\n";
  };
  const std::string taken = " (only a regular file, a FIFO with a reader, or /dev/null is taken)";
  const std::string missing = cannotOpen(unopenable, "No such file or directory");
  const std::string noLevel = "ortane: ORTANE_TRACE=\"1-4,x\" names no trace level (\"all\", or levels 1 to 31 and "
                              "ranges such as \"1-4,8\"): nothing is traced\n";
  const auto both = [](const std::string& state) {
    return "velmora: " + state + "\nmavik: " + state + "\n";
  };
  struct Case {
    const char* levels;
    std::string file;
    std::string output;
    std::string notes;
    bool linesOnStandardError;
  };
  const Case cases[] = {
      {"8", file, both("level 8 on, lines to " + file), "", false},
      {"8", "-", both("level 8 on, lines to standard error"), "", true},
      {"1-7", "", both("level 8 off, lines to standard error"), "", false},
      {"8", unopenable, both("level 8 on, lines to standard error"), missing, true},
      {"1-4,x", file, both("level 8 off, lines to " + file), noLevel, false},
      {"1-4,x", unopenable, both("level 8 off, lines to standard error"), noLevel + missing, false},
      {"8", fifo, both("level 8 on, lines to standard error"), cannotOpen(fifo, "it is a FIFO that nobody reads" + taken),
       true},
      {"8", folder, both("level 8 on, lines to standard error"), cannotOpen(folder, "it is a folder" + taken), true},
      {"8", "/dev/null", both("level 8 on, lines to /dev/null"), "", false},
      {"8", "/dev/zero", both("level 8 on, lines to standard error"),
       cannotOpen("/dev/zero", "it is a character device" + taken), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.levels) + " " + c.file);
    const FifoReaderLater unblocker(fifo);
    const ProbeRun run = probe({"trace-contexts"}, {{"ORTANE_TRACE", c.levels}, {"ORTANE_TRACE_FILE", c.file}});
    EXPECT_EQ(run.output, c.output);
    std::string notes;
    std::string traced;  // the module of each trace line on standard error
    for (const std::string& line : lines(run.errors)) {
      if (line.rfind("ortane: ", 0) == 0) {
        notes += line + "\n";
        continue;
      }
      const size_t text = line.find("[8] traceContexts:");
      const size_t module = line.find(" a line of ");
      traced += (text != std::string::npos && module != std::string::npos ? line.substr(module + 11) : line) + ";";
    }
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(traced, c.linesOnStandardError ? "velmora;mavik;" : "") << run.errors;
  }
}

// In a sticky folder every account may write (as /tmp), the trace never
// writes through, nor hands its lines to, what another account put at the
// name of its file: a link of theirs (here to a file only root may read),
// a file or a FIFO of theirs (with a reader, so that it would be taken) is
// refused, said once, and left as it was; the lines go to standard error.
// The caller's own file there is written as anywhere. In another account's
// own folder (mode 0755), its link to that file is refused too, which the
// kernel would follow, and its file is written, as the kernel would. A hard
// link to that file, in either folder, is refused: where
// fs.protected_hardlinks is 0 any account may make one (here root makes it).
TEST(Trace, NothingAnotherAccountPutThereTakesTheLines) {
  NEED_ROOT_AND_NOBODY("to have another account put things at the trace file's name");
  const passwd* nobody = testing_support::nobodyAccount();
  const std::string shared = scratchFile("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string secret = scratchWith("secret", "root's alone\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const auto ownedByNobody = [nobody](const std::string& path) {
    return lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
  };
  const std::string link = shared + "/link.log";
  ASSERT_TRUE(symlink(secret.c_str(), link.c_str()) == 0 && ownedByNobody(link));
  const std::string file = shared + "/file.log";
  ASSERT_TRUE(close(open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)) == 0 && ownedByNobody(file));
  const std::string fifo = shared + "/fifo.log";
  ASSERT_TRUE(mkfifo(fifo.c_str(), 0666) == 0 && ownedByNobody(fifo));
  const int fifoReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifoReader, 0);
  const std::string own = shared + "/own.log";
  ASSERT_EQ(close(open(own.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
  const std::string nobodys = scratchFile("nobodys");
  ASSERT_TRUE(mkdir(nobodys.c_str(), 0755) == 0 && ownedByNobody(nobodys));
  const std::string ownersLink = nobodys + "/link.log";
  ASSERT_TRUE(symlink(secret.c_str(), ownersLink.c_str()) == 0 && ownedByNobody(ownersLink));
  const std::string ownersFile = nobodys + "/file.log";
  ASSERT_TRUE(close(open(ownersFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) == 0 && ownedByNobody(ownersFile));
  const std::string hardLink = shared + "/hard.log";
  ASSERT_EQ(::link(secret.c_str(), hardLink.c_str()), 0);
  const std::string ownersHardLink = nobodys + "/hard.log";
  ASSERT_EQ(::link(secret.c_str(), ownersHardLink.c_str()), 0);

  const auto planted = [](const std::string& path, const char* kind) {
    return path + " is " + kind + " of another account in a folder that others may write";
  };
  struct Case {
    std::string file;
    std::string refusal;  // why it is refused, or empty when it is taken
  };
  const Case cases[] = {
      {link, planted(link, "a link")},
      {file, planted(file, "a file")},
      {fifo, planted(fifo, "a FIFO")},
      {own, ""},
      {ownersLink, ownersLink + " is a link of another account"},
      {ownersFile, ""},
      {hardLink, hardLink + " is a file with other hard links in a folder that others may write"},
      {ownersHardLink, ownersHardLink + " is a file with other hard links in a folder that others may write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const bool refused = !c.refusal.empty();
    const ProbeRun run = probe({"trace-contexts"}, {{"ORTANE_TRACE", "8"}, {"ORTANE_TRACE_FILE", c.file}});
    const std::string where = refused ? "standard error" : c.file;
    EXPECT_EQ(run.output, "velmora: level 8 on, lines to " + where + "\nmavik: level 8 on, lines to " + where + "\n");
    const std::string refusal = refused
                                    ? "ortane: cannot open the trace file " + c.file +
                                          " (ORTANE_TRACE_FILE): " + c.refusal + "; the trace goes to standard error\n"
                                    : "";
    EXPECT_EQ(run.errors.substr(0, refusal.size()), refusal) << run.errors;
    EXPECT_EQ(run.errors.find("ortane: ", 1), std::string::npos) << run.errors;
    const std::string linesThere = refused ? run.errors : readFile(c.file);
    EXPECT_TRUE(contains(linesThere, " a line of velmora\n") && contains(linesThere, " a line of mavik\n"))
        << linesThere;
  }
  EXPECT_EQ(readFile(secret), "root's alone\n");
  EXPECT_EQ(readFile(file), "");
  char byte = 0;
  EXPECT_EQ(read(fifoReader, &byte, 1), 0);  // empty, and nobody writes it any more
  close(fifoReader);
}

// A trace file whose write fails later is said once, the lines go on on
// standard error, and the context no longer names the file (so a host's
// pointer to the trace does not send anybody there). A FIFO whose reader
// goes does not end the host with SIGPIPE; one whose reader stops reading
// holds it for a second, once.
TEST(Trace, FifoWhoseReaderGoesOrStops) {
  struct Case {
    const char* mode;
    const char* read;  // the probe's line about the first line, empty: none
    const char* reason;
    const char* firstLineOnStandardError;
  };
  const Case cases[] = {
      {"leaves", "read probe[8] traceToFifo:", "nobody reads it any more", " line 1\n"},
      {"stalls", "", "it had no room once the trace had waited 1 s in all", " line "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string fifo = scratchFile("trace.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ProbeRun run = probe({"trace-fifo", fifo, c.mode}, {{"ORTANE_TRACE_FILE", "-"}});
    const std::vector<std::string> output = lines(run.output);
    ASSERT_EQ(output.size(), *c.read != '\0' ? 3u : 2u) << run.output;
    EXPECT_EQ(output.front(), "lines to " + fifo);
    if (*c.read != '\0') {
      EXPECT_TRUE(contains(output[1], c.read) && contains(output[1], " the first line")) << output[1];
    }
    EXPECT_EQ(output.back(), "lines to standard error");
    const std::vector<std::string> errors = lines(run.errors);
    ASSERT_EQ(errors.size(), 2u) << run.errors;
    EXPECT_EQ(errors[0], "ortane: cannot write the trace file " + fifo + " (ORTANE_TRACE_FILE): " + c.reason +
                             "; the trace goes to standard error");
    EXPECT_TRUE(contains(errors[1] + "\n", c.firstLineOnStandardError)) << errors[1];
  }
}

// Places that take lines slowly or not at all hold the host a second in
// all, together, for every context writing there, and are given up then:
// the call took as long as its waits and then writes on at once. A
// standard error that blocks is waited for as one that does not, and its
// file status flags stay the host's. (The old patience, a second for each
// write, made each case take 5 s or more; a second for each place made
// "both" take 2 s, and a standard error that blocks held the call until
// the host was ended.) The bound leaves room for a busy machine.
TEST(Trace, SlowOrStoppedPlacesHoldTheHostASecondInAll) {
  const std::string fifo = scratchFile("trace.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string givenUp = "ortane: cannot write the trace file " + fifo +
                              " (ORTANE_TRACE_FILE): it had no room once the trace had waited 1 s in all; the "
                              "trace goes to standard error\n";
  struct Case {
    const char* mode;
    std::string before;  // where the lines go before the call
    std::string errors;  // what standard error starts with
  };
  const Case cases[] = {
      {"slow", fifo, givenUp},
      {"stopped", fifo, givenUp},
      {"full", "standard error", ""},
      {"both", fifo, ""},
      {"blocking", "standard error", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const ProbeRun run = probe({"trace-full-place", c.mode, fifo}, {{"ORTANE_TRACE_FILE", "-"}});
    const std::vector<std::string> output = lines(run.output);
    ASSERT_EQ(output.size(), 4u) << run.output;
    EXPECT_EQ(output[0], "lines to " + c.before);
    EXPECT_EQ(output[1], "lines to standard error");
    long long took = 0;
    ASSERT_EQ(std::sscanf(output[2].c_str(), "took %lld ms", &took), 1) << output[2];
    EXPECT_LT(took, 1800);
    EXPECT_EQ(output[3], "standard error's flags kept");
    EXPECT_EQ(run.errors.substr(0, c.errors.size()), c.errors) << run.errors;
  }
}

// A child that a host forks while another of its threads holds the turn
// at standard error (held in its look for room, for as long as the child
// runs) traces with a turn of its own: its line reaches its standard
// error, a pipe, rather than being given up after the second the inherited
// turn would cost.
TEST(Trace, AChildForkedWhileAnotherThreadHoldsTheTurn) {
  const ProbeRun run = probe({"trace-fork-while-held"}, {{"ORTANE_TRACE_FILE", "-"}});
  EXPECT_EQ(run.output, "held\nthe child's line is on its standard error\n");
}

// A child that a host forks while another of its threads holds a lock that
// the trace takes (held there by the probe, see forkWhileLocked) traces its
// line into the trace file: the lock of the list of trace files the process
// knows (the fork waits until the thread leaves it, so the child gets the
// list whole), the platform's context as its first line opens it (a store
// under a MAVIK_ROOT that others may write is refused), and the C
// library's time zone, which the time of a line no longer needs.
TEST(Trace, AChildForkedWhileAnotherThreadHoldsALockOfTheTrace) {
  const std::string openRoot = scratchFile("open-root");
  ASSERT_EQ(mkdir(openRoot.c_str(), 0700), 0);
  ASSERT_EQ(chmod(openRoot.c_str(), 0777), 0);
  for (const char* lock : {"files", "platform", "time"}) {
    SCOPED_TRACE(lock);
    const ProbeRun run = probe({"trace-fork-while-locked", lock}, {{"MAVIK_ROOT", openRoot}});
    EXPECT_EQ(run.output, "held\nthe child's line is in the trace file\n") << run.trace;
  }
}

// A write of the trace that raises a signal whose default action ends the
// process: standard error is a pipe whose reader left (SIGPIPE), or the
// trace file is larger than the host's file-size limit (SIGXFSZ, the note
// says why the file is given up). The line neither ends the host nor
// reaches its handler; a signal the host had pending and blocked before
// stays so; and once the place is given up, the host's own signals to the
// tracing thread all reach its handler while it traces on.
TEST(Trace, FailedWritesLeaveTheHostsSignalsAlone) {
  const std::string large = scratchWith("large.log", std::string(65536, '.'));
  const std::string tooLarge = "ortane: cannot write the trace file " + large +
                               " (ORTANE_TRACE_FILE): File too large; the trace goes to standard error\n";
  struct Case {
    const char* cause;
    const char* mode;
    const char* output;
  };
  const Case cases[] = {
      {"pipe", "default", "handled=0 blocked=0 pending=0\nhandled=0\n"},
      {"pipe", "handler", "handled=0 blocked=0 pending=0\nhandled=0\n"},
      {"pipe", "pending", "handled=0 blocked=1 pending=1\nhandled=1\n"},
      {"pipe", "sent", "handled=200\n"},
      {"size", "default", "handled=0 blocked=0 pending=0\nhandled=0\n"},
      {"size", "handler", "handled=0 blocked=0 pending=0\nhandled=0\n"},
      {"size", "pending", "handled=0 blocked=1 pending=1\nhandled=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cause) + " " + c.mode);
    const bool size = std::string(c.cause) == "size";
    const ProbeRun run = probe({"trace-raising", c.cause, c.mode}, {{"ORTANE_TRACE_FILE", size ? large : "-"}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, c.output);
    if (size) {
      EXPECT_EQ(run.errors.substr(0, tooLarge.size()), tooLarge) << run.errors;
      EXPECT_TRUE(contains(run.errors, " a line nobody reads\n")) << run.errors;
    }
  }
}

// A value from outside that carries a line end and, after it, what looks
// like a trace line of its own: every line that shows the value shows it
// with the line end as \x0A, so the forged line never starts a line, in the
// trace or in the support library's notes on standard error.
TEST(Trace, OutsideValuesCannotForgeLines) {
  const Pki& pki = Pki::get();
  // Short enough for a certificate's common name (64 characters).
  const std::string forged = "2026-01-01T00:00:00Z velmora[8] Forged:1 OK";
  const std::string evil = "\n" + forged;
  const std::string shown = "\\x0A" + forged;
  const std::string folder = scratchFile("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string openRoot = folder + "/open" + evil;
  ASSERT_EQ(mkdir(openRoot.c_str(), 0700), 0);
  ASSERT_EQ(chmod(openRoot.c_str(), 0777), 0);
  const std::string data = scratchWith("forge.data", "data");
  const std::string signer = subjectOf("ee256");
  const std::string pin = pki.file("pins/ee256");
  const auto signing = [&](const std::string& format, const std::string& profile, const std::string& id) {
    return std::vector<std::string>{"sign", format, profile, data, scratchFile("forge.out"), id, pin};
  };
  const std::string malloryKey = newGostKey("mallory");
  const std::string mallory = issueCertificate(malloryKey, "/C=RU/O=Velmora Test/CN=Mallory" + evil, pki.pem("ca"),
                                               pki.key("ca"), "0x4D41");
  const std::string fromMallory =
      scratchWith("mallory.p7s", opensslSignWith(mallory, malloryKey, "data", {"-nodetach"}));
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string line;  // a part of a line that shows the value
    int showing;       // how many lines show it
  };
  const Case cases[] = {
      {"a hexadecimal setting with no digit", {"config"}, {{"QX_SSF_VERIFYCERTFLAGS", "0x" + evil}},
       "#warn# QX_SSF_VERIFYCERTFLAGS='0x" + shown + "' has no hexadecimal digit after its 0x", 1},
      {"a hexadecimal setting too large", {"config"}, {{"QX_SSF_VERIFYCERTFLAGS_ONSELECT", "100000000" + evil}},
       "#warn# QX_SSF_VERIFYCERTFLAGS_ONSELECT='100000000" + shown + "' does not fit 32 bits", 1},
      // The provider's line and the platform's line about the service.
      {"an additional time-stamp service", signing("PKCS7_CADES", "", signer),
       {{"QX_SSF_ADD_TSP", "http://127.0.0.1:1/tsa" + evil}},
       "#info#: Trying to enhance cades message with additional TSP = http://127.0.0.1:1/tsa" + shown, 2},
      {"trace levels", {"config"}, {{"ORTANE_TRACE", "8" + evil}}, "ortane: ORTANE_TRACE=\"8" + shown + "\" names", 1},
      {"a trace file", {"config"}, {{"ORTANE_TRACE_FILE", folder + "/no" + evil + "/trace.log"}},
       "ortane: cannot open the trace file " + folder + "/no" + shown + "/trace.log (ORTANE_TRACE_FILE)", 1},
      {"a refused folder", signing("PKCS7", "", signer), {{"MAVIK_ROOT", openRoot}},
       "#error#: certificate store refused: " + folder + "/open" + shown + " is writable by group or others", 1},
      {"a user id", signing("PKCS7", "", "CN=Nobody" + evil), {},
       "#info#: Searched userID (CN=Nobody" + shown + ")", 1},
      {"a profile", signing("PKCS7", "My" + evil, signer), {}, " Store = My" + shown + ".", 1},
      {"a format name", {"encode", "PKCS7" + evil}, {}, "#warn# Unknown format name ('PKCS7" + shown + "')", 1},
      {"a signer's name", {"verify", fromMallory}, {}, "CertID=CN=\"Mallory" + shown + "\"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProbeRun run = probe(c.arguments, c.environment);
    const std::string all = run.trace + run.errors;
    EXPECT_TRUE(contains(all, c.line)) << all;
    int showing = 0;
    for (const std::string& line : lines(all)) {
      EXPECT_NE(line.rfind(forged, 0), 0u) << line;
      if (!contains(line, forged)) continue;
      EXPECT_TRUE(contains(line, shown)) << line;
      ++showing;
    }
    EXPECT_EQ(showing, c.showing) << all;
  }
}

// The trace of a whole run, in a process started with ORTANE_TRACE=8 and a
// trace file (see CMakeLists.txt); the case skips itself anywhere else.
const std::string kTraceData = "Traced data\0with a zero byte."s;

// ORTANE_TRACE=8 with a trace file: the banners and messages of the
// operations are there, and no PIN ever is.
TEST(TraceLines, BannersMessagesAndNoPin) {
  const char* traceFile = std::getenv("ORTANE_TRACE_FILE");
  if (traceFile == nullptr || std::getenv("ORTANE_TRACE") == nullptr) GTEST_SKIP() << "needs ORTANE_TRACE";
  RecordList recipients;
  recipients.add(subjectOf("ee256"));
  const Produced enveloped = envelope(recipients.get(), kTraceData);
  ASSERT_EQ(enveloped.result, SSF_API_OK);
  Record recipient(subjectOf("ee256"), "", pinOf("ee256"));
  EXPECT_EQ(develope(enveloped.bytes, recipient.get()).result, SSF_API_OK);
  Record wrongPin(subjectOf("ee256"), "", pinOf("ee256") + "7");
  EXPECT_EQ(develope(enveloped.bytes, wrongPin.get()).result, SSF_API_NORECIPIENT);
  Record cosigner(subjectOf("ee512"), "", pinOf("ee512"));
  const Produced cosigned = addSign(opensslSign("ee256", kTraceData, {"-nodetach"}), cosigner.get());
  EXPECT_EQ(verify(cosigned.bytes).result, SSF_API_OK);

  const std::string trace = testing_support::readFile(traceFile);
  for (const char* expected :
       {"SsfEnvelope", "SsfDevelope", "SsfAddSign", "SsfVerify", "****************#start#****************",
        "++++++++++++++++#success#++++++++++++++++", "!!!!!!!!!!!!!!!!#error#!!!!!!!!!!!!!!!!",
        "Encrypted message is created.", " Signature's verified.", "#info#: Signature is added to message."}) {
    EXPECT_NE(trace.find(expected), std::string::npos) << expected;
  }
  for (const char* name : {"ee256", "ee512"}) EXPECT_EQ(trace.find(pinOf(name)), std::string::npos) << name;
}

}  // namespace
}  // namespace ssftest

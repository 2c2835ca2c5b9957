// Signing under each configuration the provider reads when it loads, and
// what the trace shows of it: every case is a host process of its own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pki.h"

namespace {

using ssf_test::contains;
using ssf_test::Pki;
using ssf_test::probe;

const std::string kData = "Configuration matters.\n";

struct SignRun {
  std::string output;  // the probe's result lines
  std::string trace;
  std::string message;
};

// One row of a case. The first two fields become probe arguments, while the result never reaches
// the probe and is used only by expectedLines.
struct Signer {
  std::string id;
  std::string container;  // whose PIN file is the password; empty: none
  std::string result;     // the probe's line for it
};

// Signs once per signer, in one host process with the given environment.
SignRun signInChild(const std::string& format, const std::vector<Signer>& signers,
                    const std::map<std::string, std::string>& environment) {
  const Pki& pki = Pki::instance();
  // The fixed arguments come first, then one pair per signer: the name and the PIN file. Signer
  // 2012-256 with container ee256 adds its CN and the path of pins/ee256.
  std::vector<std::string> arguments = {"sign", format, "", pki.writeFile("config.data", kData),
                                        pki.path("config.out")};
  for (const Signer& signer : signers) {
    arguments.push_back(signer.id);
    // The dash holds the place of the missing PIN file, so the arguments still go in pairs.
    arguments.push_back(signer.container.empty() ? "-" : pki.path("pins/" + signer.container));
  }
  const ssf_test::ProbeRun run = probe(arguments, environment);
  // Refused signatures show in the output lines, not in the exit code. A case that expects
  // result=5 therefore still needs exit code 0.
  EXPECT_EQ(run.exitCode, 0);
  return {run.output, run.trace, testing_support::readFile(pki.path("config.out"))};
}

// Joins the expected lines in the order of the signers, each with its line end. The exact
// comparison thus also fails on a missing, additional or misplaced line.
std::string expectedLines(const std::vector<Signer>& signers) {
  std::string lines;
  for (const Signer& signer : signers) lines += signer.result + "\n";
  return lines;
}

TEST(SigningConfiguration, ChainCheckOnSelection) {
  const std::string selected = "result=0 record=0";
  // Results are printed per signer, so one run can hold both this line and the one for a selected
  // signer.
  const std::string skipped = "result=5 record=22";
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<Signer> signers;
  };
  // In the second case the accepted value, read as hex, covers the two bits 0x1000000 and 0x40 of
  // the certificate without CRL. The expired one shows 0x1000041, and the 0x1 left over gets it
  // skipped.
  const Case cases[] = {
      {{{"QX_SSF_VERIFYCERTFLAGS_ONSIGN", "NO"}},
       {{"CN=Expired", "expired", selected},
        {"CN=Revoked", "revoked", selected},
        {"CN=Orphan", "orphan", selected},
        {"CN=No CRL", "unchecked", selected},
        {"CN=Expired No CRL", "expnocrl", selected}}},
      // The certificate without CRL shows exactly these bits; the expired one
      // under the same root shows them and 0x1 besides. Sharing one accepted
      // bit is not enough: every bit must be accepted.
      {{{"QX_SSF_VERIFYCERTACCEPTABLESTATUS", "1000040"}},
       {{"CN=No CRL", "unchecked", selected}, {"CN=Expired No CRL", "expnocrl", skipped}}},
      // Revocation checking switched off: neither CRL nor revocation matters, validity still does.
      {{{"QX_SSF_VERIFYCERTFLAGS_ONSELECT", "0"}},
       {{"CN=No CRL", "unchecked", selected},
        {"CN=Revoked", "revoked", selected},
        {"CN=Expired", "expired", skipped}}},
  };
  for (const Case& c : cases) {
    // Takes the first entry without a check, so each case must set at least one variable. The name
    // also decides below whether the trace is searched.
    const auto& [name, value] = *c.environment.begin();
    SCOPED_TRACE(name + "=" + value);
    const SignRun run = signInChild("PKCS7", c.signers, c.environment);
    EXPECT_EQ(run.output, expectedLines(c.signers)) << run.trace;
    if (name == "QX_SSF_VERIFYCERTFLAGS_ONSIGN") {
      EXPECT_FALSE(contains(run.trace, "Not verified")) << run.trace;
    }
  }
}

TEST(SigningConfiguration, EmptyPasswordPromptsOnlyWhenConfigured) {
  const Pki& pki = Pki::instance();
  const std::string script = pki.writeFile("prompt.sh", "#!/bin/sh\ncat '" + pki.path("pins/ee256") + "'\n");
  // The script is started as a program, so it needs the execute bit before the first case runs.
  ASSERT_EQ(std::system(("chmod 700 '" + script + "'").c_str()), 0);
  struct Case {
    std::map<std::string, std::string> environment;
    const char* result;
    const char* explicitPin;
  };
  // Both cases provide the PIN script, and only the second switches the prompt on. The first
  // therefore shows that an available prompt program alone does not make an empty password work.
  const Case cases[] = {
      {{{"MAVIK_PIN_ENTRY", script}}, "result=5 record=25", "IsPinExplicit = 1."},
      {{{"MAVIK_PIN_ENTRY", script}, {"QX_SSF_ASK_PIN_WHEN_EMPTY", "yes"}}, "result=0 record=0", "IsPinExplicit = 0."},
  };
  for (const Case& c : cases) {
    const std::vector<Signer> signers = {{"CN=Signer 2012-256", "", c.result}};
    const SignRun run = signInChild("PKCS7", signers, c.environment);
    EXPECT_EQ(run.output, expectedLines(signers)) << run.trace;
    EXPECT_TRUE(contains(run.trace, c.explicitPin)) << run.trace;
  }
}

TEST(SigningTrace, BannersStepsAndNeverThePin) {
  const Pki& pki = Pki::instance();
  struct Case {
    const char* format;
    std::vector<Signer> signers;
    std::vector<std::string> lines;
  };
  // The lines of a case are searched as parts of the trace, in no particular order. The third case
  // gives the PIN of ee2001 for the key of ee256, which must end in record=25.
  const Case cases[] = {
      {"PKCS7",
       {{"CN=Signer 2012-256", "ee256", "result=0 record=0"}, {"CN=Signer 2001", "ee2001", "result=0 record=0"}},
       {"****************#start#****************", "#info# SSFformat name ('PKCS7').",
        "#info#: Searched userID (CN=Signer 2012-256)", "#trace# Private Key successfully acquired.",
        "#trace# Using hash alg = 1.2.643.7.1.1.2.2.", "#trace# Using hash alg = 1.2.643.2.2.9.",
        "++++++++++++++++#success#++++++++++++++++"}},
      {"RAW_GOST",
       {{"CN=Signer 2012-256", "ee256", "result=0 record=0"}},
       {"#warn# Unknown format name ('RAW_GOST').", "#info#: accept isRawGost='1'",
        "++++++++++++++++#success#++++++++++++++++"}},
      {"PKCS7",
       {{"CN=Signer 2012-256", "ee2001", "result=5 record=25"}},
       {"#trace# Can not Acquire Private Key with supplied pin code.",
        "#error# Signer's (0) Certificate with supplied pin code NOT FOUND.", "#error#: 1 certificates not found",
        "!!!!!!!!!!!!!!!!#error#!!!!!!!!!!!!!!!!"}},
      // Texts of the host are written as they stand, never used as formats.
      {"PKCS7%s%n", {{"CN=%s%n", "ee256", "result=2 record=0"}}, {"#warn# Unknown format name ('PKCS7%s%n')."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const SignRun run = signInChild(c.format, c.signers, {});
    EXPECT_EQ(run.output, expectedLines(c.signers));
    for (const std::string& line : c.lines) EXPECT_TRUE(contains(run.trace, line)) << line << "\n" << run.trace;
    // Both PINs are searched for in each of these traces, whichever was used. This covers the case
    // with the wrong PIN too, where the rejected one must not be shown either.
    for (const char* container : {"ee256", "ee2001"}) {
      EXPECT_FALSE(contains(run.trace, pki.pin(container)));
    }
  }

  // Level 8 off: not one line.
  const std::vector<Signer> quiet = {{"CN=Signer 2012-256", "ee256", "result=0 record=0"}};
  const SignRun run = signInChild("PKCS7", quiet, {{"ORTANE_TRACE", "3"}});
  // Signing must still succeed here, so the empty trace below cannot come from a run that stopped
  // early.
  EXPECT_EQ(run.output, expectedLines(quiet));
  EXPECT_EQ(run.trace, "");
}

TEST(DigestTrace, UnknownHashNameEndsWithoutTheErrorBanner) {
  struct Case {
    const char* hashName;
    const char* output;
    const char* line;
    bool errorBanner;
  };
  // The unknown and the empty name give the same result line. Only the trace tells them apart: the
  // empty name is followed by the error banner, the unknown one is not.
  const Case cases[] = {
      {"sha1", "result=10 length=0\n", "#error#: Invalid HashAlg name\n", false},
      {"", "result=10 length=0\n", "#error#: Invalid HashAlg name length\n", true},
      {"GOST2012-512", "result=0 length=64\n", "#trace# Using hash alg = 1.2.643.7.1.1.2.3.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hashName);
    const ssf_test::ProbeRun run = probe({"digest", "RAW_GOST", c.hashName});
    EXPECT_EQ(run.output, c.output);
    EXPECT_TRUE(contains(run.trace, "****************#start#****************")) << run.trace;
    EXPECT_TRUE(contains(run.trace, c.line)) << run.trace;
    EXPECT_EQ(contains(run.trace, "!!!!!!!!!!!!!!!!#error#!!!!!!!!!!!!!!!!"), c.errorBanner) << run.trace;
  }
}

}  // namespace

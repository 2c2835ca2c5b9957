// Signing under each configuration the provider reads when it loads, and
// what the trace shows of it: every case is a host process of its own.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pki.h"

namespace {

using ssf_test::contains;
using ssf_test::Pki;
using ssf_test::probe;

const std::string kData = "Configuration matters.\n";

struct SignRun {
  std::string output;  // the probe's result line
  std::string trace;
  std::string message;
};

SignRun signInChild(const std::string& format, const std::string& id, const std::string& container,
                    const std::map<std::string, std::string>& environment) {
  const Pki& pki = Pki::instance();
  const std::string dataFile = pki.writeFile("config.data", kData);
  const std::string outFile = pki.path("config.out");
  const std::string pinFile = container.empty() ? "-" : pki.path("pins/" + container);
  const ssf_test::ProbeRun run = probe({"sign", format, id, "", pinFile, dataFile, outFile}, environment);
  EXPECT_EQ(run.exitCode, 0);
  return {run.output, run.trace, testing_support::readFile(outFile)};
}

TEST(SigningConfiguration, ChainCheckOnSelection) {
  struct Case {
    const char* id;
    const char* container;
    std::map<std::string, std::string> environment;
    const char* result;
  };
  const std::map<std::string, std::string> noCheck = {{"QX_SSF_VERIFYCERTFLAGS_ONSIGN", "NO"}};
  // The certificate without CRL shows exactly these bits; the expired one under
  // the same root shows them and 0x1 besides.
  const std::map<std::string, std::string> acceptMissingCrl = {{"QX_SSF_VERIFYCERTACCEPTABLESTATUS", "1000040"}};
  const Case cases[] = {
      {"CN=Expired", "expired", noCheck, "result=0 record=0\n"},
      {"CN=Revoked", "revoked", noCheck, "result=0 record=0\n"},
      {"CN=Orphan", "orphan", noCheck, "result=0 record=0\n"},
      {"CN=No CRL", "unchecked", noCheck, "result=0 record=0\n"},
      {"CN=No CRL", "unchecked", {}, "result=5 record=22\n"},
      {"CN=No CRL", "unchecked", acceptMissingCrl, "result=0 record=0\n"},
      // Sharing one accepted bit is not enough: every bit must be accepted.
      {"CN=Expired No CRL", "expnocrl", acceptMissingCrl, "result=5 record=22\n"},
      {"CN=Expired No CRL", "expnocrl", noCheck, "result=0 record=0\n"},
      // Revocation checking switched off: neither CRL nor revocation matters, validity still does.
      {"CN=No CRL", "unchecked", {{"QX_SSF_VERIFYCERTFLAGS_ONSELECT", "0"}}, "result=0 record=0\n"},
      {"CN=Revoked", "revoked", {{"QX_SSF_VERIFYCERTFLAGS_ONSELECT", "0"}}, "result=0 record=0\n"},
      {"CN=Expired", "expired", {{"QX_SSF_VERIFYCERTFLAGS_ONSELECT", "0"}}, "result=5 record=22\n"},
  };
  for (const Case& c : cases) {
    std::string setting;
    for (const auto& [name, value] : c.environment) setting += name + "=" + value;
    SCOPED_TRACE(std::string(c.id) + " " + setting);
    const SignRun run = signInChild("PKCS7", c.id, c.container, c.environment);
    EXPECT_EQ(run.output, c.result) << run.trace;
    if (c.environment.count("QX_SSF_VERIFYCERTFLAGS_ONSIGN") != 0) {
      EXPECT_FALSE(contains(run.trace, "Not verified")) << run.trace;
    }
  }
}

TEST(SigningConfiguration, EmptyPasswordPromptsOnlyWhenConfigured) {
  const Pki& pki = Pki::instance();
  const std::string script = pki.writeFile("prompt.sh", "#!/bin/sh\ncat '" + pki.path("pins/ee256") + "'\n");
  ASSERT_EQ(std::system(("chmod 700 '" + script + "'").c_str()), 0);
  struct Case {
    std::map<std::string, std::string> environment;
    const char* result;
    const char* explicitPin;
  };
  const Case cases[] = {
      {{{"MAVIK_PIN_ENTRY", script}}, "result=5 record=25\n", "IsPinExplicit = 1."},
      {{{"MAVIK_PIN_ENTRY", script}, {"QX_SSF_ASK_PIN_WHEN_EMPTY", "yes"}}, "result=0 record=0\n",
       "IsPinExplicit = 0."},
  };
  for (const Case& c : cases) {
    const SignRun run = signInChild("PKCS7", "CN=Signer 2012-256", "", c.environment);
    EXPECT_EQ(run.output, c.result) << run.trace;
    EXPECT_TRUE(contains(run.trace, c.explicitPin)) << run.trace;
  }
}

TEST(SigningTrace, BannersStepsAndNeverThePin) {
  const Pki& pki = Pki::instance();
  const std::string pin = pki.pin("ee256");
  struct Case {
    const char* format;
    const char* id;
    const char* container;
    const char* result;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"PKCS7",
       "CN=Signer 2012-256",
       "ee256",
       "result=0 record=0\n",
       {"****************#start#****************", "#info# SSFformat name ('PKCS7').",
        "#info#: Searched userID (CN=Signer 2012-256)", "#trace# Private Key successfully acquired.",
        "#trace# Using hash alg = 1.2.643.7.1.1.2.2.", "++++++++++++++++#success#++++++++++++++++"}},
      {"RAW_GOST",
       "CN=Signer 2012-256",
       "ee256",
       "result=0 record=0\n",
       {"#warn# Unknown format name ('RAW_GOST').", "#info#: accept isRawGost='1'",
        "++++++++++++++++#success#++++++++++++++++"}},
      {"PKCS7",
       "CN=Signer 2012-256",
       "ee2001",
       "result=5 record=25\n",
       {"#trace# Can not Acquire Private Key with supplied pin code.",
        "#error# Signer's (0) Certificate with supplied pin code NOT FOUND.", "#error#: 1 certificates not found",
        "!!!!!!!!!!!!!!!!#error#!!!!!!!!!!!!!!!!"}},
      {"PKCS7%s", "CN=%s%n", "ee256", "result=2 record=0\n", {"#warn# Unknown format name ('PKCS7%s')."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.container);
    const SignRun run = signInChild(c.format, c.id, c.container, {});
    EXPECT_EQ(run.output, c.result);
    for (const std::string& line : c.lines) EXPECT_TRUE(contains(run.trace, line)) << line << "\n" << run.trace;
    EXPECT_FALSE(contains(run.trace, pin)) << run.trace;
    EXPECT_FALSE(contains(run.trace, pki.pin("ee2001"))) << run.trace;
  }

  // Level 8 off: not one line.
  const SignRun quiet = signInChild("PKCS7", "CN=Signer 2012-256", "ee256", {{"ORTANE_TRACE", "3"}});
  EXPECT_EQ(quiet.output, "result=0 record=0\n");
  EXPECT_EQ(quiet.trace, "");
}

}  // namespace

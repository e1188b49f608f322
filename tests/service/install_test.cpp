#include "service/install.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/paths.hpp"
#include "platform/registry/registry_memory.hpp"
#include "service/fakes.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

using namespace platform;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The Machine creates this parent key but not the agent's own key below it, so by default an
// installation finds the log present and its source still to be made.
constexpr const char* kEventSources = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
constexpr const char* kEventSource = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\BrindlecapAgent";
// The length is given because the text holds a zero byte: without it the string would end after
// "MZ". The count is 4 leading bytes plus the 10 of " the agent", and it must change with the
// text. A copy that stopped at the zero byte would fail the comparison.
const std::string kExeBytes = std::string("MZ\0\x90 the agent", 14);

// A machine for the service options: a drive, a registry with the event log's key, a service
// manager with no services, and the running executable in a build folder.
struct Machine {
  Machine() {
    sc.exe = root.write("build/brindlecap-agent.exe", kExeBytes);
    root.write("ProgramData/Brindlecap/config.json", R"({"api_key":"K"})");
    (void)reg.createKey(RegRoot::LocalMachine, kEventSources, kKeySetValue);
    reg.resetCounts();
  }

  test::TempRoot root;
  MemoryRegistry reg;
  // Declared after the registry it refers to, so the override ends before that registry is
  // destroyed.
  ScopedOverride<Registry> regScope{reg};
  test::RecordingServiceControl sc;
  // Has to follow `sc`: the clock keeps a reference to it and records sleeps there, and members
  // are destroyed in reverse order.
  test::CallRecordClock clock{sc};
};

// Holds one Machine for the simple tests. Tests that loop over cases build another one inside the
// loop; its overrides replace those of `m` until the end of the turn, so run() then acts on the
// inner machine and the results must be read from there.
class InstallTest : public ::testing::Test {
 protected:
  // Looks at the registry of `m` alone. A test that brings in another registry has to check its
  // open keys itself.
  void TearDown() override { EXPECT_EQ(m.reg.openKeys(), 0u) << "every key is closed"; }

  // Runs the service options on `args`; the lines printed go to `out` and `err`.
  std::optional<int> run(std::vector<std::string> args) {
    // Both streams are captured for the length of one call, and `out` and `err` are overwritten
    // each time, so check them before the next run(). An empty status means that no service option
    // was found among the arguments.
    CaptureStdout();
    CaptureStderr();
    std::optional<int> status = handleWindowsServiceFlags(args);
    out = GetCapturedStdout();
    err = GetCapturedStderr();
    return status;
  }

  // Computed at each call instead of kept in a constant, because a Machine built inside a test has
  // its own temporary root and the path must belong to that one.
  static std::string installed() { return pathToUtf8(paths::installedExe()); }
  static std::string createCall() {
    // Only the access mask is in hexadecimal, as the fake prints it. The quotation marks are part
    // of the registered path: it contains "Program Files", and an unquoted path with a space is
    // ambiguous to Windows.
    return "CreateServiceW(BrindlecapAgent, Brindlecap Agent, 0xf01ff, type 16, start 2, error control 1, \"" +
           installed() + "\")";
  }
  // The order matters beyond the comparison: entries 1 and 2, the description and the failure
  // actions, are also picked by index for the test that changes an existing service, where the
  // first entry does not apply.
  static std::vector<std::string> createCalls() {
    return {
        createCall(),
        "ChangeServiceConfig2W(BrindlecapAgent, description, Brindlecap browser extension monitoring agent)",
        "ChangeServiceConfig2W(BrindlecapAgent, failure actions, reset 86400 s, action 1 after 5000 ms, action 1 after "
        "10000 ms, action 1 after 30000 ms)",
    };
  }
  // Turns each value into "name=type:data", so that a wrong registry type fails as visibly as
  // wrong data. The number 1 stored as a DWORD becomes "4:1"; other types show their text.
  static std::vector<std::string> eventSourceValues(const MemoryRegistry& reg) {
    std::vector<std::string> v;
    for (const auto& [name, value] : reg.values(RegRoot::LocalMachine, kEventSource))
      v.push_back(name + "=" + std::to_string(value.type) + ":" +
                  (value.type == kRegDword ? std::to_string(value.number) : value.text));
    return v;
  }
  // Joins the lists in the order given, so an expected record can be put together from shared and
  // local pieces.
  static std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }

  Machine m;
  std::string out, err;
};

TEST_F(InstallTest, FreshInstallCopiesRegistersAndStarts) {
  EXPECT_EQ(run({"--install-service"}), 0);
  EXPECT_EQ(out,
            "Installing Brindlecap Agent...\n"
            "  Copied to: " +
                installed() +
                "\n"
                "  Service 'BrindlecapAgent' registered\n"
                "  Service started\n"
                "\n"
                "SUCCESS: Brindlecap Agent installed\n"
                "  Binary:  " +
                installed() +
                "\n"
                "  Logs:    " +
                pathToUtf8(paths::agentLog()) +
                "\n"
                "  The agent starts automatically at boot.\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(test::readAll(paths::installedExe()), kExeBytes);
  EXPECT_TRUE(std::filesystem::is_directory(paths::dataDir()));
  EXPECT_EQ(m.sc.calls(),
            concat({{"OpenSCManagerW(0xf003f)", "OpenServiceW(BrindlecapAgent, 0xf01ff)"},
                    createCalls(),
                    {"CloseServiceHandle(BrindlecapAgent)", "CloseServiceHandle(manager)", "OpenSCManagerW(0xf003f)",
                     "OpenServiceW(BrindlecapAgent, 0xf01ff)", "QueryServiceStatusEx(BrindlecapAgent) = 1",
                     "StartServiceW(BrindlecapAgent)", "QueryServiceStatusEx(BrindlecapAgent) = 4",
                     "CloseServiceHandle(BrindlecapAgent)", "CloseServiceHandle(manager)"}}));
  EXPECT_EQ(eventSourceValues(m.reg),
            (std::vector<std::string>{"CustomSource=4:1", "EventMessageFile=2:%SystemRoot%\\System32\\EventCreate.exe",
                                      "TypesSupported=4:7"}));
}

TEST_F(InstallTest, InstallOverARunningServiceWaitsUntilStoppedThenChangesIt) {
  m.sc.services = m.sc.running = {"BrindlecapAgent"};
  // After the stop request the fake counts down 2, 1, 0: two queries answer 3 (still stopping) and
  // the third answers 1 (stopped). That gives the three sleeps and three queries expected below.
  m.sc.stopPendingQueries = 2;
  ASSERT_EQ(run({"--install-service"}), 0);
  std::vector<std::string> calls = m.sc.calls();
  // Compares the record as far as the second connection, which shows that the first one was
  // closed. The minimum keeps a shorter record from being padded with empty strings; the start
  // that follows is checked through the running set.
  calls.resize(std::min<std::size_t>(calls.size(), 16));
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "OpenSCManagerW(0xf003f)", "OpenServiceW(BrindlecapAgent, 0xf01ff)",
                       "QueryServiceStatusEx(BrindlecapAgent) = 4", "ControlService(BrindlecapAgent, 1)",
                       "sleep 250 ms", "QueryServiceStatusEx(BrindlecapAgent) = 3", "sleep 250 ms",
                       "QueryServiceStatusEx(BrindlecapAgent) = 3", "sleep 250 ms",
                       "QueryServiceStatusEx(BrindlecapAgent) = 1",
                       "ChangeServiceConfigW(BrindlecapAgent, Brindlecap Agent, type 16, start 2, error control 1, \"" +
                           installed() + "\")",
                       createCalls()[1], createCalls()[2], "CloseServiceHandle(BrindlecapAgent)",
                       "CloseServiceHandle(manager)", "OpenSCManagerW(0xf003f)"}));
  EXPECT_EQ(test::readAll(paths::installedExe()), kExeBytes);
  // One service, running again, never deleted.
  EXPECT_EQ(m.sc.services, std::set<std::string>{"BrindlecapAgent"});
  // The fake took the service out of this set when it reported it stopped, so finding it here
  // proves that it was started again.
  EXPECT_EQ(m.sc.running, std::set<std::string>{"BrindlecapAgent"});
  EXPECT_NE(out.find("  Service started\n"), std::string::npos) << out;
}

TEST_F(InstallTest, AServiceThatDoesNotStopIsLeftAloneAndNothingIsCopied) {
  m.sc.services = m.sc.running = {"BrindlecapAgent"};
  // Far more than the queries made before giving up, so the service never reaches the stopped
  // state in this test.
  m.sc.stopPendingQueries = 1000;
  EXPECT_EQ(run({"--install-service"}), 1);
  EXPECT_EQ(err, "Error: could not stop the running service: the service did not stop within 30 seconds\n");
  // The stop comes before the copy, so a failed stop leaves the install folder without a new
  // executable.
  EXPECT_FALSE(std::filesystem::exists(paths::installedExe()));
  std::vector<std::string> calls = m.sc.calls();
  // 120 waits of 250 ms make the 30 seconds named in the message.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "sleep 250 ms"), 120);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ControlService(BrindlecapAgent, 1)"), 1);
  // The prefix covers both ChangeServiceConfigW and ChangeServiceConfig2W, so neither the settings
  // nor the description may have been touched.
  for (const std::string& call : calls) EXPECT_FALSE(call.starts_with("ChangeServiceConfig")) << call;
  EXPECT_EQ(m.sc.services, std::set<std::string>{"BrindlecapAgent"});
}

// Counterpart of the refused description in InstallFailures: there the service was just created
// and is deleted again, here it existed before and must survive the same refusal.
TEST_F(InstallTest, ChangingTheRegisteredServiceCanFail) {
  for (const char* call : {"ChangeServiceConfigW", "ChangeServiceConfig2W description"}) {
    SCOPED_TRACE(call);
    Machine x;
    x.sc.services = {"BrindlecapAgent"};
    x.sc.failures[call] = "Access is denied";
    EXPECT_EQ(run({"--install-service"}), 1);
    EXPECT_EQ(err, "Error: could not update service: Access is denied\n");
    // Never deleted: the old registration stays usable.
    EXPECT_EQ(x.sc.services, std::set<std::string>{"BrindlecapAgent"});
  }
}

TEST_F(InstallTest, RunningFromTheInstalledExecutableCopiesNothing) {
  // The same path in other letter case: on this file system another file, which must not be read.
  std::filesystem::path upper = m.root.path() / "PROGRAM FILES" / "brindlecap" / "BrindleCap-Agent.EXE";
  // No file exists at this path, so an attempt to read it would end in an error. Success therefore
  // shows that the two paths were found equal regardless of letter case, before any reading.
  m.sc.exe = upper;
  ASSERT_EQ(run({"--install-service"}), 0);
  EXPECT_EQ(out.find("Copied to"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(paths::installedExe()));
  EXPECT_NE(out.find("  Service 'BrindlecapAgent' registered\n"), std::string::npos);
}

TEST_F(InstallTest, EventSourceValuesOnlyIntoANewKey) {
  m.reg.put(RegRoot::LocalMachine, kEventSource, "EventMessageFile", RegValue::string("old.dll"));
  ASSERT_TRUE(installService().ok());
  // The old value stands alone and unchanged: an existing key is neither overwritten nor
  // completed.
  EXPECT_EQ(eventSourceValues(m.reg), std::vector<std::string>{"EventMessageFile=1:old.dll"});

  // No event log key at all: none is made, and the installation goes on.
  MemoryRegistry empty;
  ScopedOverride<Registry> scope(empty);
  // Without this the second installation would find the service of the first and change it instead
  // of creating one.
  m.sc.services.clear();
  ASSERT_TRUE(installService().ok());
  EXPECT_FALSE(empty.hasKey(RegRoot::LocalMachine, kEventSource));
  // TearDown does not see this registry, so its keys are checked here.
  EXPECT_EQ(empty.openKeys(), 0u);
}

// Goes through the failures in a table, each with the calls that end the record. The tails show
// how far the installation got: a bad executable path or install folder stops it before the
// service manager is asked, an unreadable binary or a refused copy after the lookup of the
// service, and a refused description after creation, which is then undone by a delete.
TEST_F(InstallTest, InstallFailures) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> arrange;
    std::string error;  // the whole message, or its beginning when it ends with ": "
    bool copied;
    std::vector<std::string> lastCalls;  // none: the service manager was never asked
  } cases[] = {
      {"no executable path",
       [](Machine& x) { x.sc.exe.reset(); },
       "could not get executable path: The specified module could not be found",
       false,
       {}},
      {"install folder blocked",
       [](Machine& x) { x.root.write("Program Files", "a file"); },
       "could not create DIR: ",
       false,
       {}},
      {"binary unreadable",
       [](Machine& x) { std::filesystem::remove(*x.sc.exe); },
       "could not read binary: ",
       false,
       {"OpenSCManagerW(0xf003f)", "OpenServiceW(BrindlecapAgent, 0xf01ff)", "CloseServiceHandle(manager)"}},
      {"copy refused",
       [](Machine& x) { x.root.mkdir("Program Files/Brindlecap/brindlecap-agent.exe"); },
       "could not copy to EXE: ",
       false,
       {"OpenSCManagerW(0xf003f)", "OpenServiceW(BrindlecapAgent, 0xf01ff)", "CloseServiceHandle(manager)"}},
      {"no service manager",
       [](Machine& x) { x.sc.failures["OpenSCManagerW"] = "Access is denied"; },
       "could not connect to service manager: Access is denied",
       false,
       {"OpenSCManagerW(0xf003f)"}},
      {"creation refused",
       [](Machine& x) { x.sc.failures["CreateServiceW"] = "The specified service has been marked for deletion"; },
       "could not create service: The specified service has been marked for deletion",
       true,
       {"OpenServiceW(BrindlecapAgent, 0xf01ff)", "CREATE", "CloseServiceHandle(manager)"}},
      {"description refused",
       [](Machine& x) { x.sc.failures["ChangeServiceConfig2W description"] = "Access is denied"; },
       "could not create service: Access is denied",
       true,
       {"ChangeServiceConfig2W(BrindlecapAgent, description, Brindlecap browser extension monitoring agent)",
        "DeleteService(BrindlecapAgent)", "CloseServiceHandle(BrindlecapAgent)", "CloseServiceHandle(manager)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so that files, failures and services arranged for one do not
    // reach the next.
    Machine x;
    c.arrange(x);
    EXPECT_EQ(run({"--install-service"}), 1);
    EXPECT_EQ(out, "Installing Brindlecap Agent...\n" + (c.copied ? "  Copied to: " + installed() + "\n" : ""));
    std::string want = "Error: " + c.error;
    // DIR and EXE in the table stand for paths under the temporary root of `x`, which did not
    // exist when the table was built. CREATE in the call lists is filled in below for the same
    // reason.
    if (auto at = want.find("DIR"); at != std::string::npos) want.replace(at, 3, pathToUtf8(paths::installDir()));
    if (auto at = want.find("EXE"); at != std::string::npos) want.replace(at, 3, installed());
    if (c.error.ends_with(": ")) {
      // The rest of the message comes from the system and is not fixed here. The extra 1 is the
      // closing newline, so at least one character of that text must follow the prefix.
      EXPECT_TRUE(err.starts_with(want) && err.size() > want.size() + 1) << err;
    } else {
      EXPECT_EQ(err, want + "\n");
    }
    std::vector<std::string> calls = x.sc.calls(), last = c.lastCalls;
    for (std::string& call : last)
      if (call == "CREATE") call = createCall();
    // Must stop the test when it fails: stepping back further than the record is long would put
    // the iterator before its beginning.
    ASSERT_GE(calls.size(), last.size());
    EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<std::ptrdiff_t>(last.size()), calls.end()), last);
    // An empty tail would match any record, so these cases need their own check that nothing was
    // called.
    if (last.empty()) {
      EXPECT_TRUE(calls.empty());
    }
    EXPECT_TRUE(x.sc.services.empty()) << "no service is left registered";
    EXPECT_EQ(x.reg.openKeys(), 0u);
  }
}

// A service installed but not running is a failed install: one line says why and what to run.
TEST_F(InstallTest, AServiceThatDoesNotStartFailsTheInstall) {
  // Each case's machine has a drive of its own: its paths are known once it exists.
  auto why = [](std::string_view text) {
    return [text] {
      std::string line =
          fmt::format(fmt::runtime(text), pathToUtf8(paths::configFile()), pathToUtf8(paths::agentLog()));
      return "Error: installed, but the service did not start: " + line +
             "; then run brindlecap-agent --start-service\n";
    };
  };
  struct Case {
    const char* name;
    std::function<void(Machine&)> arrange;
    std::function<std::string()> err;
  } cases[] = {
      {"start refused",
       [](Machine& x) { x.sc.failures["StartServiceW"] = "The service did not respond in a timely fashion"; },
       why("The service did not respond in a timely fashion")},
      {"no configuration", [](Machine&) { std::filesystem::remove(paths::configFile()); },
       why("config not found at {0} — run brindlecap-agent --configure --key YOUR_API_KEY first")},
      {"stops as it starts", [](Machine& x) { x.sc.stopAtStart = {"BrindlecapAgent"}; },
       why("the service stopped as it started (see {1})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine x;
    c.arrange(x);
    EXPECT_EQ(run({"--install-service"}), 1);
    EXPECT_EQ(err, c.err());
    EXPECT_EQ(out.find("SUCCESS"), std::string::npos) << out;
    EXPECT_NE(out.find("  Service 'BrindlecapAgent' registered\n"), std::string::npos) << out;
    EXPECT_TRUE(x.sc.running.empty());
  }
}

// Unlike a refused description, which undoes the registration, refused failure actions leave the
// service in place and the result good.
TEST_F(InstallTest, FailureActionsRefusedAreIgnored) {
  m.sc.failures["ChangeServiceConfig2W failure actions"] = "Access is denied";
  EXPECT_TRUE(installService().ok());
  EXPECT_EQ(m.sc.services, std::set<std::string>{"BrindlecapAgent"});
}

TEST_F(InstallTest, UninstallStopsDeletesAndRemovesTheEventSource) {
  ASSERT_TRUE(installService().ok());
  // Set by hand so that the uninstallation has a running service to stop, whatever the
  // installation left.
  m.sc.running = {"BrindlecapAgent"};
  // Marks the end of the installation's calls; the comparison below starts from there.
  std::size_t before = m.sc.calls().size();
  EXPECT_EQ(run({"--uninstall-service"}), 0);
  EXPECT_EQ(out, "Uninstalling Brindlecap Agent...\n  Service 'BrindlecapAgent' removed\nSUCCESS: Agent uninstalled\n");
  EXPECT_EQ(err, "");
  std::vector<std::string> calls = m.sc.calls();
  // With no pending queries arranged, the first query after the stop request already answers 1,
  // hence a single sleep. The delete comes after that answer.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
            (std::vector<std::string>{"OpenSCManagerW(0xf003f)", "OpenServiceW(BrindlecapAgent, 0xf01ff)",
                                      "QueryServiceStatusEx(BrindlecapAgent) = 4", "ControlService(BrindlecapAgent, 1)",
                                      "sleep 250 ms", "QueryServiceStatusEx(BrindlecapAgent) = 1",
                                      "DeleteService(BrindlecapAgent)", "CloseServiceHandle(BrindlecapAgent)",
                                      "CloseServiceHandle(manager)"}));
  EXPECT_TRUE(m.sc.services.empty());
  EXPECT_FALSE(m.reg.hasKey(RegRoot::LocalMachine, kEventSource));
  // Only the agent's own key goes; the parent is shared with the other event sources of the
  // machine.
  EXPECT_TRUE(m.reg.hasKey(RegRoot::LocalMachine, kEventSources));
  // The program, the data folder and the machine's registration with the server stay.
  EXPECT_EQ(test::readAll(paths::installedExe()), kExeBytes);
  EXPECT_TRUE(std::filesystem::is_directory(paths::dataDir()));
}

TEST_F(InstallTest, OptionsPrintTheirLinesAndStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(test::RecordingServiceControl&)> arrange;
    std::optional<int> status;
    std::string out, err;
  } cases[] = {
      {"no service option",
       {"--test-notify", "--INSTALL-SERVICE", "--start-service=1", "install-service"},
       nullptr,
       std::nullopt,
       "",
       ""},
      {"uninstall without a service",
       {"--uninstall-service"},
       nullptr,
       0,
       "Uninstalling Brindlecap Agent...\n  Service 'BrindlecapAgent' was not installed\n"
       "SUCCESS: nothing to uninstall\n",
       ""},
      {"uninstall without a service manager",
       {"--uninstall-service"},
       [](auto& m) { m.failures["OpenSCManagerW"] = "Access is denied"; },
       1,
       "Uninstalling Brindlecap Agent...\n",
       "Error: could not connect to service manager: Access is denied\n"},
      {"start",
       {"--start-service"},
       [](auto& m) { m.services = {"BrindlecapAgent"}; },
       0,
       "SUCCESS: Service started\n",
       ""},
      {"start without a service",
       {"--start-service"},
       nullptr,
       1,
       "",
       "Error: service not found — run --install-service first\n"},
      {"start while running",
       {"--start-service"},
       [](auto& m) { m.services = m.running = {"BrindlecapAgent"}; },
       0,
       "SUCCESS: Service already running\n",
       ""},
      {"start, stopping as it starts",
       {"--start-service"},
       [](auto& m) { m.services = m.stopAtStart = {"BrindlecapAgent"}; },
       1,
       "",
       "Error: the service stopped as it started (see " + pathToUtf8(paths::agentLog()) + ")\n"},
      {"start without a service manager",
       {"--start-service"},
       [](auto& m) { m.failures["OpenSCManagerW"] = "Access is denied"; },
       1,
       "",
       "Error: Access is denied\n"},
      {"the first option found acts",
       {"--test-notify", "--start-service", "--install-service"},
       [](auto& m) { m.services = {"BrindlecapAgent"}; },
       0,
       "SUCCESS: Service started\n",
       ""},
      {"later options are not looked at",
       {"x", "--uninstall-service", "--start-service"},
       nullptr,
       0,
       "Uninstalling Brindlecap Agent...\n  Service 'BrindlecapAgent' was not installed\n"
       "SUCCESS: nothing to uninstall\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingServiceControl machine;
    if (c.arrange) c.arrange(machine);
    EXPECT_EQ(run(c.args), c.status);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
  }
}

}  // namespace
}  // namespace bc

#include "notify/notify.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "notify/session_fakes.hpp"
#include "platform/process/tasks.hpp"
#include "support/command_line.hpp"
#include "support/log_capture.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

using Lines = std::vector<std::string>;

removalTarget target(std::string id, std::string name, std::string reason = "") {
  removalTarget t;
  t.ext.ExtID = std::move(id);
  t.ext.Name = std::move(name);
  t.ext.Browser = "Chrome";
  t.blocked.ExtID = t.ext.ExtID;
  t.blocked.Reason = std::move(reason);
  return t;
}

TEST(Messages, RemovalWarnings) {
  const std::string several =
      "The following extensions are not permitted by your organization and will be removed in 30 seconds. "
      "Please save your work.\n\n";
  struct Case {
    std::string org;
    std::vector<removalTarget> targets;
    std::string title, message;
  } cases[] = {
      {"Acme",
       {target("abc", "Coupon Finder", "Known adware")},
       "Acme Security Alert",
       "The extension \"Coupon Finder\" will be removed in 30 seconds. Please save your work.\n\nReason: Known adware"},
      {"",
       {target("abc", "", "")},
       " Security Alert",
       "The extension \"abc\" will be removed in 30 seconds. Please save your work.\n\n"
       "Reason: This extension is not permitted by your organization."},
      {"Acme \u2014 IT",
       {target("abc", "Coupon Finder", "ignored"), target("def", ""), target("abc", "Coupon Finder")},
       "Acme \u2014 IT Security Alert",
       several + "\u2022 Coupon Finder\n\u2022 def\n\u2022 Coupon Finder"},
      {"Acme", {target("a", "One"), target("b", "Two")}, "Acme Security Alert", several + "\u2022 One\n\u2022 Two"},
  };
  for (const auto& c : cases) {
    Notification n = removalWarning(c.org, c.targets);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.message, c.message);
  }
}

TEST(Messages, PolicyChange) {
  const std::string text =
      "Your organization's extension policy has been updated. Please restart your browser (Chrome, Edge, Brave) to "
      "apply changes.";
  EXPECT_EQ(policyChangeNotice("Acme").title, "Acme - Policy Updated");
  EXPECT_EQ(policyChangeNotice("").title, "Your organization - Policy Updated");
  EXPECT_EQ(policyChangeNotice("Acme").message, text);
  EXPECT_EQ(policyChangeNotice("").message, text);
}

// Delivery through the recording session: what reached the user and what was logged.
class Delivery : public ::testing::Test {
 protected:
  void TearDown() override {
    clock.open();
    platform::tasks::waitAll();
  }
  // The balloon's title and text as the script that was started holds them.
  std::pair<std::string, std::string> shown() const {
    auto grab = [&](std::string_view key) {
      std::size_t at = launched.find(key);
      if (at == std::string::npos) return std::string("(none)");
      at += key.size();
      return launched.substr(at, launched.find("\"\n", at) - at);
    };
    return {grab(".BalloonTipTitle = \""), grab(".BalloonTipText = \"")};
  }

  // The arguments msg.exe gets from the script that was started, the user being `user`: the
  // double-quoted PowerShell string after "-ArgumentList" read as PowerShell reads it, then split
  // as msg.exe splits its command line. Empty when the call is missing or anything but that one
  // string follows it.
  std::vector<std::string> msgArguments(const std::string& user) const {
    const std::string call = "Start-Process -FilePath \"$([Environment]::SystemDirectory)\\msg.exe\" -ArgumentList \"";
    std::size_t i = launched.find(call);
    if (i == std::string::npos) return {};
    std::string value;
    for (i += call.size(); i < launched.size() && launched[i] != '"'; ++i) {
      if (launched[i] == '`' && i + 1 < launched.size()) {
        char c = launched[++i];
        value.push_back(c == 'r' ? '\r' : c == 'n' ? '\n' : c);
      } else if (launched.compare(i, 5, "$user") == 0) {
        value += user;
        i += 4;
      } else if (launched[i] == '$') {
        return {};  // any other variable or subexpression would be expanded
      } else {
        value.push_back(launched[i]);
      }
    }
    const std::string_view rest = "\" -NoNewWindow -Wait -ErrorAction Stop\n";
    if (launched.compare(i, rest.size(), rest) != 0) return {};
    auto argv = test::splitCommandLine("msg.exe " + value);
    return {argv.begin() + 1, argv.end()};
  }

  test::TempRoot root;
  test::RecordingSession session;
  test::GatedClock clock{std::chrono::system_clock::time_point{}};
  test::LogCapture log;
  std::string launched;  // the script file's text at the launch
  void SetUp() override {
    session.onLaunch = [this](const std::string& commandLine) {
      std::size_t path = commandLine.find("-File \"") + 7;
      launched = test::readAll(platform::pathFromUtf8(commandLine.substr(path, commandLine.size() - path - 1)));
    };
  }
};

TEST_F(Delivery, TheOutcomeIsLogged) {
  windowsNotifyUser("Brindlecap Test", "This is a test notification from the Brindlecap agent.");
  EXPECT_EQ(shown(), (std::pair<std::string, std::string>("Brindlecap Test",
                                                          "This is a test notification from the Brindlecap agent.")));
  EXPECT_EQ(log.take().back(), "windowsNotifyUser: notification delivered");

  session.console.reset();
  windowsNotifyUser("T", "M");
  EXPECT_EQ(log.take(), Lines{"windowsNotifyUser: notification failed: no active console session"});
}

TEST_F(Delivery, BatchWarningReachesTheUserEscaped) {
  notifyUserBatch("Acme \"IT\"", {target("abc", "Coupon $aver", "Adware\u2014tracks you")});
  EXPECT_EQ(shown(), (std::pair<std::string, std::string>(
                         "Acme `\"IT`\" Security Alert",
                         "The extension `\"Coupon `$aver`\" will be removed in 30 seconds. Please save your work."
                         "`r`n`r`nReason: Adware - tracks you")));
  EXPECT_EQ(log.lines().back(), "windowsNotifyUser: notification delivered");
}

TEST_F(Delivery, MsgExeGetsTheTextAsOneArgumentWhateverTheNamesHold) {
  auto text = [](std::string org, std::string name, std::string reason) {
    return org + " Security Alert: The extension \"" + name +
           "\" will be removed in 30 seconds. Please save your work.\r\n\r\nReason: " + reason;
  };
  struct Case {
    std::string org, name, reason, shown;
  } cases[] = {
      {"Acme", "Evil\" /server:x \"", "r", text("Acme", "Evil\" /server:x \"", "r")},
      {"Acme\" /server:evil /v \"", "Ext", "r", text("Acme\" /server:evil /v \"", "Ext", "r")},
      {"Acme", "Two\nLines /server:x", "r", text("Acme", "Two\r\nLines /server:x", "r")},
      {"Acme", "tab\there", "back\\slash\\\" /w \\", text("Acme", "tab\there", "back\\slash\\\" /w \\")},
      {"$(calc) `whoami`", "$env:USERNAME \u2014 \u00e9\"", "\"",
       text("$(calc) `whoami`", "$env:USERNAME  -  \"", "\"")},
  };
  for (const auto& c : cases) {
    launched.clear();
    notifyUserBatch(c.org, {target("abc", c.name, c.reason)});
    EXPECT_EQ(msgArguments("jdoe"), (Lines{"jdoe", "/TIME:30", c.shown})) << c.name;
    EXPECT_EQ(msgArguments("John Doe"), (Lines{"John Doe", "/TIME:30", c.shown})) << c.name;
  }
}

TEST_F(Delivery, AnEmptyBatchDoesNothingAtAll) {
  notifyUserBatch("Acme", {});
  EXPECT_TRUE(session.calls().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Delivery, PolicyChangeIsLoggedAsSentWhateverTheOutcome) {
  notifyPolicyChange("");
  EXPECT_EQ(shown().first, "Your organization - Policy Updated");
  auto lines = log.take();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{"windowsNotifyUser: notification delivered",
                                                        "notifyPolicyChange: sent Windows toast notification"}));

  session.tokenFailure = "Access is denied";
  notifyPolicyChange("Acme");
  EXPECT_EQ(log.take(), (Lines{"notify: active session ID = 1",
                               "windowsNotifyUser: notification failed: WTSQueryUserToken failed: Access is denied",
                               "notifyPolicyChange: sent Windows toast notification"}));
}

}  // namespace
}  // namespace bc

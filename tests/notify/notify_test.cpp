#include "notify/notify.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "notify/session_fakes.hpp"
#include "platform/tasks.hpp"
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

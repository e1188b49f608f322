/*
 * Checks the notices shown to users, first their wording and then their delivery. The wording
 * tests compare the text built for given targets and organisation names. The delivery tests run
 * against a recording session: message boxes are read from its list of calls, balloons are decoded
 * from the command line that would start them, and the log is compared line by line. Within one
 * test balloons pile up from call to call, while log.take() hands over the lines so far and starts
 * afresh.
 */
#include "notify/notify.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "notify/session_fakes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_root.hpp"

namespace bc {
namespace {

using Lines = std::vector<std::string>;

// The two SIDs differ only in their last part, so matching on the common prefix would mix up the
// two people.
constexpr const char* kAnn = "S-1-5-21-1-1001";
constexpr const char* kBen = "S-1-5-21-1-1002";

// Builds a finding in Ann's Chrome unless told otherwise; a test that needs another browser
// overwrites that field afterwards.
removalTarget target(std::string id, std::string name, std::string reason = "", std::string owner = kAnn) {
  removalTarget t;
  t.ext.ExtID = std::move(id);
  t.ext.Name = std::move(name);
  t.ext.Browser = "Chrome";
  t.ext.OwnerSid = std::move(owner);
  // Copied from the field because id was moved from above and no longer holds the ID.
  t.blocked.ExtID = t.ext.ExtID;
  t.blocked.Reason = std::move(reason);
  return t;
}

TEST(Messages, RemovalWarnings) {
  // Opening shared by the cases with more than one target. Bullets follow it, separated by single
  // newlines with none after the last.
  const std::string several =
      "The following extensions are not permitted by your organization and will be removed in 30 seconds; "
      "your browser will be closed. Please save your work.\n\n";
  // One target is named in the sentence and its reason given, with a stock reason when it has
  // none. Several become a list without reasons, in the order given and with repeats kept. In the
  // last case the line breaks go before the name is cut, so the 40 characters kept run from "IT
  // notice:" to the "c" of "call".
  struct Case {
    std::string org;
    std::vector<removalTarget> targets;
    std::string title, message;
  } cases[] = {
      {"Acme",
       {target("abc", "Coupon Finder", "Known adware")},
       "Acme Security Alert",
       "The extension \"Coupon Finder\" will be removed in 30 seconds; your browser will be closed. Please save your "
       "work.\n\nReason: Known adware"},
      {"",
       {target("abc", "", "")},
       " Security Alert",
       "The extension \"abc\" will be removed in 30 seconds; your browser will be closed. Please save your work.\n\n"
       "Reason: This extension is not permitted by your organization."},
      {"Acme \u2014 IT",
       {target("abc", "Coupon Finder", "ignored"), target("def", ""), target("abc", "Coupon Finder")},
       "Acme \u2014 IT Security Alert",
       several + "\u2022 \"Coupon Finder\"\n\u2022 \"def\"\n\u2022 \"Coupon Finder\""},
      {"Acme",
       {target("a", "One"), target("b", "Two")},
       "Acme Security Alert",
       several + "\u2022 \"One\"\n\u2022 \"Two\""},
      // A name its author made to pass for the organisation's own text stays short, quoted data.
      {"Acme",
       {target("abc", "IT notice:\n\nYour password expires today, call +1 555 0100 now to keep your account")},
       "Acme Security Alert",
       "The extension \"IT notice:Your password expires today, c\u2026\" will be removed in 30 seconds; your browser "
       "will be closed. Please "
       "save your work.\n\nReason: This extension is not permitted by your organization."},
  };
  for (const auto& c : cases) {
    Notification n = removalWarning(c.org, c.targets);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.message, c.message);
  }
}

TEST(Messages, AnExtensionsNameIsShownShortQuotedAndWithoutWhatCouldDisguiseIt) {
  // Exactly the longest name shown whole; one more character brings the ellipsis.
  const std::string forty(40, 'x');
  struct Case {
    // Quotes are dropped because the warning puts the name in quotes of its own. Control and
    // formatting characters vanish, while an invalid byte leaves a visible replacement character.
    // With 39 letters and two accented ones, 40 characters are kept although they take 41 bytes.
    std::string name, shown;
  } cases[] = {
      {"Coupon Finder", "Coupon Finder"},
      {forty, forty},
      {forty + "y", forty + "\u2026"},
      {std::string(39, 'x') + "\u00e9\u00e9", std::string(39, 'x') + "\u00e9\u2026"},  // characters, not bytes
      {"Tabs\r\n\tTamer\x7f\xc2\x85", "TabsTamer"},                                    // C0, DEL and C1 controls
      {"\u202egpj.exe\u202c \u2066x\u2069\u200e\u200f\u061c", "gpj.exe x"},            // bidirectional formatting
      {"line\u2028para\u2029", "linepara"},
      {"say \"hi\"", "say hi"},
      {"bad \xff byte", "bad \ufffd byte"},
      {"\u202e\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shownName(c.name), c.shown) << c.name;
  // A name with nothing left to show is replaced by the ID.
  EXPECT_EQ(removalWarning("Acme", {target("abc", "\u202e\u202c")}).message.substr(0, 20), "The extension \"abc\" ");
}

TEST(Messages, PolicyChange) {
  const std::string text =
      "Your organization's extension policy has been updated. Please restart your browser (Chrome, Edge, Brave, "
      "Firefox) to "
      "apply changes.";
  EXPECT_EQ(policyChangeNotice("Acme").title, "Acme - Policy Updated");
  // The title falls back to a general phrase when no organisation is set; the message does not
  // mention the name, so it is the same either way.
  EXPECT_EQ(policyChangeNotice("").title, "Your organization - Policy Updated");
  EXPECT_EQ(policyChangeNotice("Acme").message, text);
  EXPECT_EQ(policyChangeNotice("").message, text);
}

// Delivery through the recording sessions: what reached each session and what was logged.
class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stands in for starting PowerShell: each launch adds its decoded script to balloons.
    session.onLaunch = [this](const std::string&, const std::string& commandLine) {
      // Keeps launches from different threads from appending at the same time.
      std::lock_guard lock(mu);
      // The encoded script is the last argument and base64 has no spaces, so it starts after the
      // last space.
      balloons.push_back(decodeScript(commandLine.substr(commandLine.rfind(' ') + 1)));
    };
  }
  // The script PowerShell gets: base64 of UTF-16LE, of ASCII text here.
  static std::string decodeScript(const std::string& b64) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    std::uint32_t bits = 0;
    int have = 0;
    for (char c : b64) {
      if (c == '=') break;
      // Each character adds six bits, and a byte is taken off the top once eight are waiting. For
      // "QQA=", Q is 16: after two characters bits is 1040 with 12 waiting, and 1040 >> 4 gives
      // 65, "A". The third brings the count to 10 and yields a zero byte, and "=" ends the loop.
      bits = (bits << 6) | static_cast<std::uint32_t>(digits.find(c));
      if ((have += 6) >= 8) bytes.push_back(static_cast<char>((bits >> (have -= 8)) & 0xFF));
    }
    std::string text;
    // Keeps the low byte of each two-byte unit, so characters beyond ASCII would come out wrong. A
    // lone last byte is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(bytes[i]);
    return text;
  }
  // The balloon's title and text as a script that was started holds them.
  static std::pair<std::string, std::string> shown(const std::string& script) {
    // The value ends at a quote followed by a line break, not at the first quote, because quotes
    // inside the text are escaped with a backtick and would cut it short. A missing assignment
    // yields "(none)", so the comparison fails readably instead of substr() throwing.
    auto grab = [&](std::string_view key) {
      std::size_t at = script.find(key);
      if (at == std::string::npos) return std::string("(none)");
      at += key.size();
      return script.substr(at, script.find("\"\n", at) - at);
    };
    return {grab(".BalloonTipTitle = \""), grab(".BalloonTipText = \"")};
  }
  // The message boxes sent, in order.
  Lines boxes() const {
    Lines out;
    // The session records other calls too, such as launches, so the boxes are picked out by name.
    for (const std::string& c : session.calls())
      if (c.starts_with("WTSSendMessageW")) out.push_back(c);
    return out;
  }

  test::TempRoot root;
  test::RecordingSession session;
  test::LogCapture log;
  std::mutex mu;
  std::vector<std::string> balloons;
};

TEST_F(Delivery, EverySignedInSessionIsToldAndTheOutcomeLogged) {
  session.listed = {{1, platform::SessionState::Active}, {2, platform::SessionState::Disconnected}};
  session.users[2] = "S-1-5-21-1-1002";
  windowsNotifyUser("Brindlecap Test", "This is a test notification from the Brindlecap agent.");
  // The disconnected session gets the box as well, but only the active one gets a balloon.
  EXPECT_EQ(boxes(), (Lines{"WTSSendMessageW(1, Brindlecap Test, This is a test notification from the Brindlecap "
                            "agent., 300s)",
                            "WTSSendMessageW(2, Brindlecap Test, This is a test notification from the Brindlecap "
                            "agent., 300s)"}));
  ASSERT_EQ(balloons.size(), 1u) << "a balloon only where the desktop is in use";
  EXPECT_EQ(shown(balloons[0]), (std::pair<std::string, std::string>(
                                    "Brindlecap Test", "This is a test notification from the Brindlecap agent.")));
  EXPECT_EQ(log.take().back(), "windowsNotifyUser: notification delivered");

  // The sessions stay listed but have no user, so each logs its own failure before the closing
  // line sums up.
  session.users.clear();
  windowsNotifyUser("T", "M");
  EXPECT_EQ(log.take(), (Lines{"notify: session 1: nobody is signed in: The requested session is not logged on",
                               "notify: session 2: nobody is signed in: The requested session is not logged on",
                               "windowsNotifyUser: notification failed: no session took it"}));
  // With neither a listed session nor a console session there is nobody to try, and one line says
  // so.
  session.listed.clear();
  session.console.reset();
  windowsNotifyUser("T", "M");
  EXPECT_EQ(log.take(), Lines{"windowsNotifyUser: notification failed: nobody is signed in"});
}

// Each session hears of the extensions found in the profiles of the people whose browsers run
// there, in its own words: the box gets the text whole, the balloon escaped for its script.
TEST_F(Delivery, BatchWarningReachesEachSessionForItsOwnBrowsers) {
  session.users = {{1, kAnn}, {2, kBen}, {3, "S-1-5-21-1-1003"}};
  removalTarget firefox = target("ublock@example.org", "uBlock", "", kBen);
  firefox.ext.Browser = "Firefox";
  // Session 1 runs Ann's Chrome and gets her one target, in the form that gives a reason. Session
  // 2 runs both of Ben's browsers and gets his two as a list. Session 3 runs Edge for someone with
  // no target and gets nothing.
  notifyUserBatch(
      "Acme \"IT\"",
      {target("abc", "Coupon $aver", "Adware\u2014tracks you"), target("def", "Ben's own", "", kBen), firefox},
      {{1, {{"Chrome", kAnn}}}, {2, {{"Chrome", kBen}, {"Firefox", kBen}}}, {3, {{"Edge", "S-1-5-21-1-1003"}}}});
  const std::string one =
      "The extension \"Coupon $aver\" will be removed in 30 seconds; your browser will be closed. Please save your "
      "work.\n\nReason: "
      "Adware\u2014tracks "
      "you";
  const std::string both =
      "The following extensions are not permitted by your organization and will be removed in 30 seconds; your browser "
      "will be closed. Please save "
      "your work.\n\n\u2022 \"Ben's own\"\n\u2022 \"uBlock\"";
  EXPECT_EQ(boxes(), (Lines{"WTSSendMessageW(1, Acme \"IT\" Security Alert, " + one + ", 300s)",
                            "WTSSendMessageW(2, Acme \"IT\" Security Alert, " + both + ", 300s)"}));
  ASSERT_EQ(balloons.size(), 2u);
  // Inside a double-quoted PowerShell string a bare quote would end the text and $aver would be
  // read as a variable, so both carry a backtick. Line breaks become `r`n, and the em dash turns
  // into a plain hyphen with spaces.
  EXPECT_EQ(shown(balloons[0]),
            (std::pair<std::string, std::string>("Acme `\"IT`\" Security Alert",
                                                 "The extension `\"Coupon `$aver`\" will be removed in 30 seconds; "
                                                 "your browser will be closed. Please save your "
                                                 "work.`r`n`r`nReason: Adware - tracks you")));
}

// Ann's Chrome runs in the session where Ben's target was found under another account: neither
// hears of the other's extensions, and a target nobody owns reaches nobody.
TEST_F(Delivery, NobodyHearsOfAnotherPersonsExtensions) {
  // The browser name matches, so only the owner tells Ann's session from Ben's target. The empty
  // owner of the second target must not count as a match for anyone.
  notifyUserBatch("Acme", {target("def", "Ben's own", "", kBen), target("ghi", "Copied in", "", "")},
                  {{1, {{"Chrome", kAnn}}}});
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(balloons.empty());
}

TEST_F(Delivery, NobodyRunningTheBrowsersIsToldNothing) {
  notifyUserBatch("Acme", {target("abc", "One")}, {});
  notifyUserBatch("Acme", {}, {{1, {{"Chrome", kAnn}}}});
  // Looks at all recorded calls, not just boxes: with no browsers or no targets the sessions are
  // left alone and nothing is logged.
  EXPECT_TRUE(session.calls().empty());
  EXPECT_TRUE(log.lines().empty());
}

// A policy notice goes to the sessions named, once each, and nowhere else; what the log says of
// it is what became of it in each, and the count is of the sessions that took it.
TEST_F(Delivery, PolicyChangeGoesWhereToldAndIsLoggedAsItWent) {
  const std::uint32_t one[] = {1};
  EXPECT_EQ(notifyPolicyChange("", one), 1u);
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(shown(balloons[0]).first, "Your organization - Policy Updated");
  // The box is sent before the balloon, and each has its own log line.
  EXPECT_EQ(log.take(), (Lines{"notify: session 1: message delivered", "notify: session 1: balloon started"}));

  EXPECT_EQ(notifyPolicyChange("Acme", {}), 0u);
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(balloons.size(), 1u) << "nobody named, nobody told";

  session.messageFailure = "Access is denied.";
  session.launchFailure = "Access is denied.";
  // The balloon is still tried after the box fails, as the two log lines show. A session that took
  // neither is not counted.
  EXPECT_EQ(notifyPolicyChange("Acme", one), 0u);
  EXPECT_EQ(log.take(), (Lines{"notify: session 1: message not delivered: Access is denied.",
                               "notify: session 1: balloon not started: CreateProcessAsUser: Access is denied."}));
}

}  // namespace
}  // namespace bc

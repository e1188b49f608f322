/*
 * Runs the browser sync and Do Not Disturb policy writers against the in-memory registry that the
 * fixture puts in place. A test seeds values or marks keys and values as refused, calls the
 * writers, then compares what the registry holds and which log lines were captured, in order. The
 * sync policies are looked up under HKLM, the toast settings under HKCU.
 */
#include "policy/support.hpp"
#include "policy/sync_lockdown.hpp"
#include "policy/toast_settings.hpp"

namespace bc {
namespace {

using Lines = std::vector<std::string>;
using platform::RegRoot;
using platform::RegValue;

constexpr std::string_view kEdge = "Software\\Policies\\Microsoft\\Edge";
constexpr std::string_view kChrome = "Software\\Policies\\Google\\Chrome";
// This key and the next are used under HKCU. The fixture's put() and values() are fixed to HKLM,
// so the toast tests go to reg directly and name the root.
constexpr std::string_view kToasts = "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings";
constexpr std::string_view kQuietHours =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CloudStore\\Store\\DefaultAccount\\Current\\"
    "default$windows.data.notifications.quiethourssettings\\windows.data.notifications.quiethourssettings";

class SyncLockdown : public test::PolicyTest {};

TEST_F(SyncLockdown, WritesTheValuesInOrderReplacingOtherTypes) {
  // A string sits where a 32-bit value belongs. The expected SyncDisabled=#1 carries the # that
  // values() adds to 32-bit data alone, so it proves that the type changed too.
  put(kChrome, "SyncDisabled", "no");
  disableEdgeExtensionSync();
  disableChromeSync();
  EXPECT_EQ(values(kEdge), (Lines{R"(SyncTypesListDisabled=["extensions"])", "SyncTypesListDisabledMutability=#0"}));
  EXPECT_EQ(reg.value(RegRoot::LocalMachine, kEdge, "SyncTypesListDisabled")->type, platform::kRegSz);
  EXPECT_EQ(values(kChrome), (Lines{"SyncDisabled=#1", "BrowserSignin=#0"}));
  EXPECT_EQ(log.lines(), (Lines{"registry: disabled Edge extension sync via policy",
                                "registry: disabled Chrome sync and sign-in via policy"}));

  reg.resetCounts();
  disableEdgeExtensionSync();
  disableChromeSync();
  EXPECT_EQ(reg.counts().writes, 0u) << "values already in place are not written again";
  EXPECT_EQ(log.lines().size(), 4u);
}

TEST_F(SyncLockdown, AFailedValueDoesNotStopTheNextAndTheClosingLineIsLogged) {
  reg.refuseValue(RegRoot::LocalMachine, kEdge, "SyncTypesListDisabled");
  reg.refuseValue(RegRoot::LocalMachine, kChrome, "SyncDisabled");
  reg.refuseValue(RegRoot::LocalMachine, kChrome, "BrowserSignin");
  disableEdgeExtensionSync();
  disableChromeSync();
  EXPECT_EQ(values(kEdge), Lines{"SyncTypesListDisabledMutability=#0"});
  EXPECT_EQ(log.lines(), (Lines{"registry: failed to set SyncTypesListDisabled (Edge): Access is denied",
                                "registry: disabled Edge extension sync via policy",
                                "registry: SyncDisabled (Chrome): Access is denied",
                                "registry: BrowserSignin (Chrome): Access is denied",
                                "registry: disabled Chrome sync and sign-in via policy"}));
}

TEST_F(SyncLockdown, AKeyThatCannotBeOpenedSkipsThatBrowser) {
  // Unlike a refused value, a refused key ends that browser's work: one failure line and no
  // closing line.
  reg.refuseKey(RegRoot::LocalMachine, kEdge);
  reg.refuseKey(RegRoot::LocalMachine, kChrome);
  disableEdgeExtensionSync();
  disableChromeSync();
  EXPECT_EQ(log.lines(), (Lines{"registry: failed to open Edge policy key: Access is denied",
                                "registry: failed to open Chrome policy key: Access is denied"}));
}

class ToastSettings : public test::PolicyTest {};

TEST_F(ToastSettings, TurnsToastsOnAndQuietHoursOffOverwritingOtherData) {
  // Both seeds are the opposite of the expected result, 0 against 1 and 1 against 0, so leaving
  // old data alone would fail the test. The critical-toasts value has no seed and must be created.
  reg.put(RegRoot::CurrentUser, kToasts, "NOC_GLOBAL_SETTING_TOASTS_ENABLED", RegValue::dword(0));
  reg.put(RegRoot::CurrentUser, kQuietHours, "Enabled", RegValue::dword(1));
  disableDoNotDisturb();
  EXPECT_EQ(reg.value(RegRoot::CurrentUser, kToasts, "NOC_GLOBAL_SETTING_TOASTS_ENABLED"), RegValue::dword(1));
  EXPECT_EQ(reg.value(RegRoot::CurrentUser, kToasts, "NOC_GLOBAL_SETTING_ALLOW_CRITICAL_TOASTS_ABOVE_LOCK"),
            RegValue::dword(1));
  EXPECT_EQ(reg.value(RegRoot::CurrentUser, kQuietHours, "Enabled"), RegValue::dword(0));
  EXPECT_EQ(log.lines(), (Lines{"registry: ensured toast notifications enabled",
                                "registry: disabled Focus Assist (quiet hours)", "registry: Do Not Disturb disabled"}));
}

TEST_F(ToastSettings, KeysThatCannotBeCreatedOnlySilenceTheirOwnLines) {
  // Neither refusal gets a failure line; the lines about toasts and quiet hours drop out and the
  // last one is logged regardless.
  reg.refuseKey(RegRoot::CurrentUser, kToasts);
  reg.refuseKey(RegRoot::CurrentUser, kQuietHours);
  disableDoNotDisturb();
  EXPECT_EQ(log.lines(), Lines{"registry: Do Not Disturb disabled"});
}

}  // namespace
}  // namespace bc

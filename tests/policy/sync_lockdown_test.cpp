/*
 * Checks how the Edge and Chrome sync policies are written to an in-memory registry, and what is
 * logged on success, on a repeated run and on refusal. Edge's policy is expected as numbered
 * entries in a subkey, merged with entries already there, while Chrome's are two plain 32-bit
 * values. The table-driven test gives each row a registry of its own, so that rows can't affect
 * one another.
 */
#include "policy/support.hpp"
#include "policy/sync_lockdown.hpp"

namespace bc {
namespace {

using Lines = std::vector<std::string>;
using platform::RegRoot;
using platform::RegValue;

constexpr std::string_view kEdge = "Software\\Policies\\Microsoft\\Edge";
// A subkey with the same name as a value that may sit directly in kEdge. The registry keeps keys
// and values apart, so both can exist side by side and are checked separately.
constexpr std::string_view kEdgeSyncTypes = "Software\\Policies\\Microsoft\\Edge\\SyncTypesListDisabled";
constexpr std::string_view kChrome = "Software\\Policies\\Google\\Chrome";

class SyncLockdown : public test::PolicyTest {};

TEST_F(SyncLockdown, WritesTheValuesInOrderReplacingOtherTypes) {
  put(kChrome, "SyncDisabled", "no");
  disableEdgeExtensionSync();
  disableChromeSync();
  EXPECT_EQ(values(kEdgeSyncTypes), Lines{"1=extensions"}) << "a list policy, in list form";
  EXPECT_TRUE(values(kEdge).empty());
  EXPECT_EQ(values(kChrome), (Lines{"SyncDisabled=#1", "BrowserSignin=#0"}));
  EXPECT_EQ(log.lines(), (Lines{"registry: disabled Edge extension sync via policy",
                                "registry: disabled Chrome sync and sign-in via policy"}));

  reg.resetCounts();
  disableEdgeExtensionSync();
  disableChromeSync();
  EXPECT_EQ(reg.counts().writes, 0u) << "values already in place are not written again";
  // The two lines are those of the first run, still in the capture.
  EXPECT_EQ(log.lines().size(), 2u) << "nor said again";
}

TEST_F(SyncLockdown, EdgesListKeepsOthersEntriesAndEarlierValuesGo) {
  // The second row shows the numbering: 1 is taken by passwords, so extensions becomes 2, and the
  // old value in Edge's key goes although it is a 32-bit one. In the third row extensions is
  // listed already and nothing is added.
  struct Case {
    std::vector<std::pair<std::string, RegValue>> edge;  // Edge's key before
    Lines list;                                          // the list key before
    Lines edgeAfter, listAfter;
  } cases[] = {
      // Written by earlier versions: the list's JSON as a string, and a policy Edge does not have.
      {{{"SyncTypesListDisabled", RegValue::string(R"(["extensions"])")},
        {"SyncTypesListDisabledMutability", RegValue::dword(0)},
        {"HomepageLocation", RegValue::string("x")}},
       {},
       {"HomepageLocation=x"},
       {"1=extensions"}},
      {{{"SyncTypesListDisabled", RegValue::dword(1)}}, {"1=passwords"}, {}, {"1=passwords", "2=extensions"}},
      {{}, {"1=extensions", "2=passwords"}, {}, {"1=extensions", "2=passwords"}},
  };
  for (const Case& c : cases) {
    // The inner override replaces the fixture's registry for one row. It is declared after fresh,
    // so it is undone before that registry is destroyed.
    platform::MemoryRegistry fresh;
    platform::ScopedOverride<platform::Registry> use(fresh);
    for (const auto& [name, v] : c.edge) fresh.put(RegRoot::LocalMachine, kEdge, name, v);
    for (const std::string& entry : c.list) {
      // Splits at the first equals sign: 1=passwords gives the name 1 and the data passwords.
      std::size_t eq = entry.find('=');
      fresh.put(RegRoot::LocalMachine, kEdgeSyncTypes, entry.substr(0, eq), RegValue::string(entry.substr(eq + 1)));
    }
    disableEdgeExtensionSync();
    Lines edge, list;
    for (const auto& [name, v] : fresh.values(RegRoot::LocalMachine, kEdge)) edge.push_back(name + "=" + v.text);
    for (const auto& [name, v] : fresh.values(RegRoot::LocalMachine, kEdgeSyncTypes))
      list.push_back(name + "=" + v.text);
    EXPECT_EQ(edge, c.edgeAfter);
    EXPECT_EQ(list, c.listAfter);
  }
}

TEST_F(SyncLockdown, AFailedValueDoesNotStopTheNextAndTheClosingLineIsLogged) {
  // Refuses the list's subkey and not kEdge, so the failure counts as one value that couldn't be
  // set and the closing line still follows, unlike in the next test.
  reg.refuseKey(RegRoot::LocalMachine, kEdgeSyncTypes);
  reg.refuseValue(RegRoot::LocalMachine, kChrome, "SyncDisabled");
  reg.refuseValue(RegRoot::LocalMachine, kChrome, "BrowserSignin");
  disableEdgeExtensionSync();
  disableChromeSync();
  EXPECT_EQ(log.lines(), (Lines{"registry: failed to set SyncTypesListDisabled (Edge): Access is denied",
                                "registry: disabled Edge extension sync via policy",
                                "registry: SyncDisabled (Chrome): Access is denied",
                                "registry: BrowserSignin (Chrome): Access is denied",
                                "registry: disabled Chrome sync and sign-in via policy"}));
}

TEST_F(SyncLockdown, AKeyThatCannotBeOpenedSkipsThatBrowser) {
  reg.refuseKey(RegRoot::LocalMachine, kEdge);
  reg.refuseKey(RegRoot::LocalMachine, kChrome);
  disableEdgeExtensionSync();
  disableChromeSync();
  EXPECT_EQ(log.lines(), (Lines{"registry: failed to open Edge policy key: Access is denied",
                                "registry: failed to open Chrome policy key: Access is denied"}));
}

}  // namespace
}  // namespace bc

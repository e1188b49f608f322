/*
 * Pins down the behaviour of the in-memory registry that other tests rely on, by driving it
 * through RegistryKey handles and then asking it what it saw. Set-up goes in through put and past
 * the counters, while work done through a handle is counted. Both tests build their own registry,
 * and handles live in inner blocks so that they are closed before the checks that follow.
 */
#include "platform/registry/registry_contract.hpp"
#include "platform/registry/registry_memory.hpp"

namespace bc::platform {
namespace {

// What the in-memory registry adds for the tests that use it: Windows's enumeration order,
// counts, refusals and open keys.
TEST(MemoryRegistry, EnumeratesInTheOrderValuesWereFirstSet) {
  MemoryRegistry reg;
  {
    RegistryKey k = reg.createKey(RegRoot::LocalMachine, "K", kKeyQuerySetValue).value();
    for (const char* name : {"3", "1", "b", "2"}) ASSERT_TRUE(k.setString(name, name).ok());
    ASSERT_TRUE(k.setString("1", "again").ok());  // keeps its place
    ASSERT_TRUE(k.deleteValue("b").ok());
    ASSERT_TRUE(k.setString("B", "back").ok());  // a deleted value comes back at the end
    EXPECT_EQ(k.valueNames().value(), (std::vector<std::string>{"3", "1", "2", "B"}));
  }
  EXPECT_EQ(reg.openKeys(), 0u) << "keys close when their owner goes";
}

TEST(MemoryRegistry, CountsWhatCallersDoAndRefusesOnRequest) {
  MemoryRegistry reg;
  reg.put(RegRoot::LocalMachine, "K", "x", RegValue::string("1"));
  EXPECT_EQ(reg.counts(), MemoryRegistry::Counts{}) << "set-up is not counted";
  {
    // Stored as "K" and opened as "k": names match whatever their case.
    RegistryKey k = reg.openKey(RegRoot::LocalMachine, "k", kKeyQuerySetValue).value();
    (void)k.valueNames();
    (void)k.readString("x");
    ASSERT_TRUE(k.setDword("y", 1).ok());
  }
  // One open, one listing, one read, one write.
  EXPECT_EQ(reg.counts(), (MemoryRegistry::Counts{1, 1, 1, 1}));

  reg.refuseKey(RegRoot::LocalMachine, "Locked");
  Result<RegistryKey> locked = reg.createKey(RegRoot::LocalMachine, "locked", kKeySetValue);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().message(), "Access is denied");

  reg.refuseValue(RegRoot::LocalMachine, "K", "Y");
  EXPECT_FALSE(reg.openKey(RegRoot::LocalMachine, "K", kKeySetValue).value().setDword("y", 2).ok());
  EXPECT_EQ(reg.value(RegRoot::LocalMachine, "K", "y"), RegValue::dword(1));
}

}  // namespace
}  // namespace bc::platform

#pragma once
// Synthetic machines for the inventory benchmarks: users with Chrome, Edge and Brave profiles
// full of real-shaped extensions (names given as placeholders in several locales, some
// resolved only by the scan over every locale), and Firefox profiles with their add-on
// databases. Besides the tree, the generator records the file-system work the inventory
// does on it, so a baseline can do exactly that work and parse nothing.
#include <filesystem>
#include <vector>

namespace bc::bench {

struct MachineShape {
  int users = 20;
  int profilesPerBrowser = 3;  // for each of Chrome, Edge and Brave
  int extensionsPerProfile = 30;
  int firefoxAddons = 30;  // one Firefox profile per user
};

struct IoStep {
  enum Kind { List, Read, Query } kind;
  std::filesystem::path path;
};

struct SyntheticMachine {
  std::vector<IoStep> io;   // in the order the inventory walk does it
  std::size_t records = 0;  // records the walk must find
};

// Lays the machine under `driveRoot` (its Users folder must not exist yet).
SyntheticMachine writeSyntheticMachine(const std::filesystem::path& driveRoot, const MachineShape& shape);

}  // namespace bc::bench

#include "config/paths.hpp"

#include "platform/fs/files.hpp"

namespace bc::paths {

namespace fs = std::filesystem;

fs::path dataDir() { return platform::driveRoot() / "ProgramData" / "Brindlecap"; }
fs::path configFile() { return dataDir() / "config.json"; }
fs::path logDir() { return dataDir() / "logs"; }
fs::path agentLog() { return logDir() / "agent.log"; }
fs::path policyHash() { return dataDir() / "policy_hash.txt"; }
fs::path removalOutbox() { return dataDir() / "outbox"; }
fs::path removalRecords() { return dataDir() / "removals"; }
fs::path installDir() { return platform::driveRoot() / "Program Files" / "Brindlecap"; }
fs::path installedExe() { return installDir() / "brindlecap-agent.exe"; }
fs::path usersRoot() { return platform::driveRoot() / "Users"; }
std::vector<fs::path> programFilesDirs() {
  return {platform::driveRoot() / "Program Files", platform::driveRoot() / "Program Files (x86)"};
}
std::vector<fs::path> firefoxInstallDirs() {
  std::vector<fs::path> dirs = programFilesDirs();
  for (fs::path& dir : dirs) dir /= "Mozilla Firefox";
  return dirs;
}

}  // namespace bc::paths

#pragma once
// The agent's well-known paths, all built here from the root of drive C:.
#include <filesystem>
#include <vector>

namespace bc::paths {

std::filesystem::path dataDir();        // C:\ProgramData\Brindlecap
std::filesystem::path configFile();     // ...\config.json
std::filesystem::path logDir();         // ...\logs
std::filesystem::path agentLog();       // ...\logs\agent.log
std::filesystem::path policyHash();     // ...\policy_hash.txt
std::filesystem::path removalOutbox();  // ...\outbox, one file per removal event not yet sent
std::filesystem::path installDir();     // C:\Program Files\Brindlecap
std::filesystem::path installedExe();   // ...\brindlecap-agent.exe
std::filesystem::path usersRoot();      // C:\Users
// ...\removals, one file per removal begun and not yet finished
std::filesystem::path removalRecords();
// C:\Program Files and C:\Program Files (x86): where machine-wide installers put programs, and
// only administrators write.
std::vector<std::filesystem::path> programFilesDirs();
// Where Firefox is installed, in the order they are probed: Mozilla Firefox under each of
// programFilesDirs.
std::vector<std::filesystem::path> firefoxInstallDirs();

}  // namespace bc::paths

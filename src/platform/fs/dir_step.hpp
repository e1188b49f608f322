#pragma once
// What the two builds' folder calls share with the common part (dir.cpp).
#include <functional>
#include <string_view>

#include "platform/fs/dir.hpp"

namespace bc::platform {

// Tells the test hook, if one is set, that `step` is about to act on `name` in `dir`.
void reportStep(DirStep step, const fs::path& dir, std::string_view name);

// Whether the test hook, if one is set, finds `name` in `dir` in use (the native build's opens).
bool busyInTest(const fs::path& dir, std::string_view name);

// The refusal of an entry in use, an oplock break under way on it: logged, and passed over.
Error entryBusy(const fs::path& entry);

// The refusal of a name that is no entry name of its own (isEntryName).
Error notEntryName(const fs::path& dir, std::string_view name);

// Moves the folder at `dir` aside in its parent, as "<name>.moved-aside-<16 hex digits>": a
// folder of the agent's that someone else made (prepareAgentDirectory).
Result<void> moveAside(const fs::path& dir);

// One attempt at a replacement: done, refused because the target is in use, or failed otherwise.
enum class ReplaceOutcome { Done, InUse, Failed };
// Makes up to kReplaceAttempts attempts, kReplacePause apart on the clock, while they come back
// InUse; the test hook may refuse an attempt in place of making it. The last outcome.
ReplaceOutcome replaceWithRetries(const fs::path& target, const std::function<ReplaceOutcome()>& attempt);

// This process's identifier, which names its temporary files.
unsigned long currentProcessId();

}  // namespace bc::platform

#pragma once
// What the two builds' folder calls share with the common part (dir.cpp).
#include <functional>
#include <string_view>

#include "platform/fs/dir.hpp"

namespace bc::platform {

// The path of what a call acts on, built only when a message or a test hook needs one: a deep
// walk never builds the path of each level.
using Shown = std::function<fs::path()>;

// Tells the test hook, if one is set, that `step` is about to act on `name` in `dir`.
void reportStep(DirStep step, const fs::path& dir, std::string_view name);

// The same for a held folder, whose path is built only when a hook is set.
void reportStep(DirStep step, const Dir& dir, std::string_view name);

// Whether the test hook, if one is set, finds `name` in `dir` in use (the native build's opens).
bool busyInTest(const fs::path& dir, std::string_view name);
bool busyInTest(const Dir& dir, std::string_view name);

// The refusal of an entry in use, an oplock break under way on it: logged, and passed over.
Error entryBusy(const fs::path& entry);

// The refusal of a name that is no entry name of its own (isEntryName).
Error notEntryName(const fs::path& dir, std::string_view name);

// Moves the entry at `dir` aside in its parent, as "<name>.moved-aside-<16 hex digits>", by a
// rename that does not follow a link: a folder of the agent's that someone else made, or a link
// planted in its place (prepareAgentDirectory). `why` ends the log line's first part.
Result<void> moveAside(const fs::path& dir, std::string_view why);
inline constexpr std::string_view kSomeoneElses = "was made by another account";
inline constexpr std::string_view kALink = "was a link or junction";

// One attempt at a step another program can hold up for a moment: done, refused because the
// entry is in use, or failed otherwise.
enum class AttemptOutcome { Done, InUse, Failed };
// Makes up to kInUseAttempts attempts on `entry`, kInUsePause apart on the clock, while they come
// back InUse; the test hook `refuse` may refuse an attempt in place of making it, asked with the
// path `entry` builds. The last outcome.
AttemptOutcome retryWhileInUse(const DirRefuseHook& refuse, const Shown& entry,
                               const std::function<AttemptOutcome()>& attempt);

// This process's identifier, which names its temporary files.
unsigned long currentProcessId();

}  // namespace bc::platform

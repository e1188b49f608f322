#pragma once
// External programs, started with an argument list and no shell: each argument reaches the
// program whole, whatever spaces, quotes or backslashes it holds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace bc::platform {

// Standard output read beyond this is dropped (and the run is an error), so a runaway program
// cannot exhaust the agent's memory.
inline constexpr std::size_t kMaxProgramOutput = 16u << 20;

// A program still running after this long is ended and its run is an error of kind Timeout: a
// system program that hangs never holds up the agent's work for good.
inline constexpr std::chrono::seconds kProgramTimeLimit{30};

enum class Output { Discard, Capture };

struct ProgramExit {
  std::uint32_t status = 0;  // the program's exit code
  std::string output;        // its standard output, when captured
};

class Programs {
 public:
  virtual ~Programs() = default;
  // Runs `program` with `args` and waits for it to end, at most `limit`: one still running then
  // (or whose output is still open, held by a program it started) is ended, and the run is an
  // error of kind Timeout. A bare name (no folder) is a system program: on Windows it is taken
  // from the system folder only, never from the current one. Standard input and error are the
  // null device, and so is standard output unless captured. An error means the program did not
  // run, did not end in time, or its output was too large; any exit code is a result.
  virtual Result<ProgramExit> run(std::string_view program, const std::vector<std::string>& args, Output output,
                                  std::chrono::milliseconds limit = kProgramTimeLimit) = 0;
  // Starts `program` the same way and returns at once; nobody waits for it.
  virtual Result<void> start(std::string_view program, const std::vector<std::string>& args) = 0;
};

Programs& programs();

// The Windows command line for `program` and `args`, quoted so that CommandLineToArgvW (and the
// C runtime's parser) gives back exactly `program` followed by `args`. The program comes first,
// inside double quotes when it holds a space or a tab (Windows file names cannot hold a double
// quote, and its first word is read without backslash escapes).
std::string quoteCommandLine(std::string_view program, const std::vector<std::string>& args);

// One argument as quoteCommandLine writes it, for a command line made elsewhere (a script that
// starts a program).
std::string quoteArgument(std::string_view arg);

}  // namespace bc::platform

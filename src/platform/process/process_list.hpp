#pragma once
// The processes running on this machine, for closing a browser: which processes of an image run,
// in which session, from which executable and as which user; and ending exactly those. A process
// is known by its ID together with its start time, so an ID the system has since given to
// another process never names it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace bc::platform {

struct ProcessRecord {
  std::uint32_t pid = 0;
  std::uint64_t started = 0;  // creation time, in the system's own units
  std::uint32_t session = 0;
  std::string path;  // the full path of its executable, UTF-8
  std::string user;  // the SID string of the account it runs as
  bool operator==(const ProcessRecord&) const = default;
};

class ProcessList {
 public:
  virtual ~ProcessList() = default;
  // Every process whose executable's file name is `image` (ASCII, case-insensitive) and that the
  // agent may query; one it cannot open or that ended meanwhile is left out.
  virtual std::vector<ProcessRecord> find(std::string_view image) = 0;
  // Whether the recorded process still runs (same ID and start time, not yet ended).
  virtual bool running(const ProcessRecord& process) = 0;
  // Ends the recorded process at once; nothing is done to a process that is not that one.
  virtual Result<void> end(const ProcessRecord& process) = 0;
};

ProcessList& processList();

// Whether the executable at `path` (a full path, UTF-8) has the file name `image` (ASCII, case
// ignored for A-Z alone): how a process listed under a name is checked once it is opened, since its
// ID may meanwhile belong to another program.
bool isImageOf(std::string_view path, std::string_view image);

}  // namespace bc::platform

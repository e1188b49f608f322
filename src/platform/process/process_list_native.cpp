// The native build closes no browser: it sees no process of any browser's image.
#include "platform/override.hpp"
#include "platform/process/process_list.hpp"

namespace bc::platform {
namespace {

class NoBrowsers : public ProcessList {
 public:
  std::vector<ProcessRecord> find(std::string_view) override { return {}; }
  bool running(const ProcessRecord&) override { return false; }
  Result<void> end(const ProcessRecord&) override { return Error("processes are not ended on this system"); }
};

}  // namespace

ProcessList& processList() { return active<ProcessList, NoBrowsers>(); }

}  // namespace bc::platform

#include "agent/cycle.hpp"

#include "base/log.hpp"
#include "config/config.hpp"
#include "enforcement/enforce.hpp"
#include "inventory/walk.hpp"
#include "server/client.hpp"
#include "server/removal_outbox.hpp"

namespace bc {

namespace {

// A configuration changed since the last cycle is taken now: a rotated key or a new server needs
// no restart. One that does not load leaves the last good one in use, said once per change.
void takeChangedConfig() {
  Result<bool> changed = reloadConfigIfChanged();
  if (!changed)
    BC_LOG("Configuration change not taken, the previous one stays in use: {}", changed.error().message());
  else if (*changed)
    BC_LOG("Configuration changed: reporting to {}", configSnapshot().ServerURL);
}

}  // namespace

void runOneCycle() {
  takeChangedConfig();
  // Kept from one cycle to the next (they never overlap): what the inventory read.
  static ReadCache inventoryCache;
  auto report = collect(inventoryCache);
  if (!report) {
    BC_LOG("Collection error: {}", report.error().message());
    return;
  }
  const std::size_t records = report->Extensions ? report->Extensions->size() : 0;
  BC_LOG("Collected {} extensions", records);
  const Result<void> sent = send(*report);
  if (!sent)
    BC_LOG("Send error: {}", sent.error().message());
  else
    BC_LOG("Report sent successfully");
  // The removal events the server has not taken yet, oldest first, whatever became of the report:
  // a report the server refuses (too large, say) must not hold the events up.
  sendRemovalOutbox();
  // The policy is enforced on what was found even when the server refused the report.
  Result<Enforcement> done = enforceBlocklist(report->Extensions);
  if (!done) {
    BC_LOG("Policy error: {}", done.error().message());
    return;
  }
  // A cycle that changed something closes with one line of what; a steady one adds nothing.
  if (done->policy.changed || done->removalsStarted > 0)
    BC_LOG("Cycle done: {} records {}, policy {}, {} removals started, {} sessions told", records,
           sent ? "reported" : "not reported", done->policy.changed ? "changed" : "unchanged", done->removalsStarted,
           done->policy.sessionsTold);
}

}  // namespace bc

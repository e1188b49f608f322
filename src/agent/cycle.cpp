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
  // What the inventory read, kept from one cycle to the next (cycles never overlap): a steady
  // machine is not read again every minute.
  static ReadCache inventoryCache;
  auto report = collect(inventoryCache);
  if (!report) {
    BC_LOG("Collection error: {}", report.error().message());
    return;
  }
  BC_LOG("Collected {} extensions", report->Extensions ? report->Extensions->size() : 0);
  if (auto r = send(*report); !r)
    BC_LOG("Send error: {}", r.error().message());
  else
    BC_LOG("Report sent successfully");
  // The removal events the server has not taken yet, oldest first, whatever became of the report:
  // a report the server refuses (too large, say) must not hold the events up.
  sendRemovalOutbox();
  // The policy is enforced on what was found even when the server refused the report.
  if (auto r = enforceBlocklist(report->Extensions); !r) BC_LOG("Policy error: {}", r.error().message());
}

}  // namespace bc

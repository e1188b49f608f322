#pragma once
// A removal under way, kept in the data folder from before its first destructive step until its
// event is queued, so that one a stop, a crash or a power cut cuts short is carried on at the
// next start: what is left of the tree, the preference entries and their traces (though the
// folder is gone, and with it the inventory's record), the Firefox files, the registry block.
// One file per target, named by the event ID it will send, written whole through the atomic
// writer, private like the outbox and bounded like it.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "server/records.hpp"

namespace bc {

// A target as recorded: the extension (browser, ID, name, the user folder, profile and owner it
// was found in), the policy entry that condemns it, its event ID, and why an earlier try could not
// finish (empty before one).
struct RemovalRecord {
  removalTarget target;
  std::string left;
};

// Writes the record of `r.target` (its eventId set), over an earlier one of the same ID. An error
// when it cannot be kept: the removal must then not begin.
Result<void> keepRemovalRecord(const RemovalRecord& r);
// Deletes the record of `eventId`, once its event is queued.
void dropRemovalRecord(std::string_view eventId);
// Every record kept, at most kOutboxMaxEvents. One that cannot be read is passed over, never taken
// for absent: it is kept, and said once.
std::vector<RemovalRecord> removalRecords();

}  // namespace bc

#pragma once

namespace bc {

// One collection cycle: inventory, report, enforcement. Every failure is logged inside.
void runOneCycle();

}  // namespace bc

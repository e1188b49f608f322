#include "agent/cycle.hpp"

namespace bc {

void runOneCycle() {}

}  // namespace bc

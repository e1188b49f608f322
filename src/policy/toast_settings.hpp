#pragma once
// Toast notifications on and quiet hours (Focus Assist) off for the agent's own account, so the
// warnings it shows are not held back. Nothing is reported to the caller.
namespace bc {

void disableDoNotDisturb();

}  // namespace bc

#pragma once
// Machine policies that switch off extension sync in Edge, and sync and browser sign-in in
// Chrome, so that a removed extension does not come back from the user's account. Failures are
// logged and swallowed.
namespace bc {

void disableEdgeExtensionSync();
void disableChromeSync();

}  // namespace bc

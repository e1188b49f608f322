#pragma once
// Removing a condemned extension from disk, by browser. Each removal gives `removed` (the
// extension's files were found somewhere and their deletion was attempted) or an error (no
// route for the record's browser, or a Safari bundle that could not be found or deleted).
#include "base/error.hpp"
#include "server/records.hpp"

namespace bc {

// Routes by the exact browser name: Chrome, Edge and Brave; Firefox; Safari.
Result<bool> removeExtension(const Extension& ext);

}  // namespace bc

#pragma once
// The parsed JSON tree: members keep their document order, so "first match" and
// case-insensitive lookups see the file as written.
#include <nlohmann/json.hpp>

namespace bc::json {
using Value = nlohmann::ordered_json;
}

#pragma once
// Firefox's policies file ("distribution\policies.json") may hold an organisation's other
// policies: the agent owns only the "ExtensionSettings" member of its "policies" object. These
// give the file's new text with that member set or taken out and everything else kept, every
// other value as it was read (numbers exactly), all in the JSON writer's indented form.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace bc {

// The text with the member holding `settings` (compact JSON of an object); `current` is the
// file's text, none when there is no file. An error: the text is not a JSON object, its
// "policies" is not an object, or the result would be larger than the agent reads.
Result<std::string> policiesWithExtensionSettings(const std::optional<std::string>& current, std::string_view settings);

// The text without the member; none when nothing else is left in it, so that the file goes. A
// text without such a member comes back as it is. Errors as above.
Result<std::optional<std::string>> policiesWithoutExtensionSettings(const std::string& current);

}  // namespace bc

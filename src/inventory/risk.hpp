#pragma once
// How dangerous an extension is, by one table: each permission and host pattern it asks for or
// was granted (content scripts' pages counting as hosts) has a level, the extension the highest
// of them, raised by what the browser knows of it. The operator's guide holds the same table.
#include <span>
#include <string>
#include <string_view>

#include "server/records.hpp"

namespace bc {

enum class RiskLevel { Low, Medium, High, Critical };

std::string_view riskName(RiskLevel level);

// The level of one permission or host pattern.
RiskLevel permissionRisk(std::string_view permission);

// Whether a host pattern reaches every site: "<all_urls>", or any host ("*://*/*", "https://*/").
bool reachesAllSites(std::string_view pattern);

// Sets Risk and RiskReasons of a record whose other members are filled: the level, and the
// permissions (content scripts' as "content_scripts:<pattern>") and facts that set it.
void assessRisk(Extension& record, std::span<const std::string> contentScriptHosts);

}  // namespace bc

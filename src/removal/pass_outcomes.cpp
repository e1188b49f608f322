#include "removal/pass_outcomes.hpp"

namespace bc {

void setPassOutcomes(std::vector<std::optional<Result<Removal>>>& outcomes, const std::vector<std::size_t>& passOf,
                     const std::vector<bool>& found, const std::vector<std::string>& left, bool cut) {
  std::vector<bool> taken(found.size(), false);
  for (std::size_t e = 0; e < passOf.size(); ++e) {
    const std::size_t i = passOf[e];
    if (i == std::string::npos) continue;
    const bool first = found[i] && !taken[i];
    taken[i] = true;
    if (first || !cut) outcomes[e] = Removal{first, left[i]};
  }
}

}  // namespace bc

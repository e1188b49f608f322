// "xulstore.json": the input is the add-on ID and the file (idAndFile), which goes exactly
// when it mentions the ID.
#include "removal/firefox_removal.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = bc::fuzz::idAndFile(bc::fuzz::text(data, size));
  if (!input) return 0;
  std::string_view id = input->id, before = input->file;
  std::filesystem::path file = bc::fuzz::scratch() / "xulstore.json";
  bc::fuzz::put(file, before);
  bc::removeFromXulStore(file, id);
  auto after = bc::fuzz::contents(file);
  bool mentions = !id.empty() && before.find(id) != std::string_view::npos;
  bc::fuzz::check(mentions ? !after : after == before,
                  mentions ? "a file that mentions the add-on kept" : "a file that does not mention it changed");
  return 0;
}

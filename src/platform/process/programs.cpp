#include "platform/process/programs.hpp"

namespace bc::platform {

// Backslashes are literal except in a run that ends at a double quote: there each pair gives
// one backslash, and an odd one left over makes the quote literal. Inside quotes, a run that
// ends the argument is doubled so the closing quote stays a closing quote.
std::string quoteArgument(std::string_view arg) {
  bool quote = arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
  if (!quote) return std::string(arg);
  std::string out;
  out.reserve(arg.size() + 2);
  out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string quoteCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string out;
  if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
    out.push_back('"');
    out += program;
    out.push_back('"');
  } else {
    out += program;
  }
  for (const auto& a : args) {
    out.push_back(' ');
    out += quoteArgument(a);
  }
  return out;
}

}  // namespace bc::platform

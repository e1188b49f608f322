/*
 * Splits a command line in one pass with a single index: first the program name, then one argument
 * per round of the outer loop.
 */
#include "support/command_line.hpp"

namespace bc::test {

std::vector<std::string> splitCommandLine(std::string_view s) {
  std::vector<std::string> argv;
  std::size_t i = 0;
  std::string program;
  if (i < s.size() && s[i] == '"') {
    for (++i; i < s.size() && s[i] != '"'; ++i) program.push_back(s[i]);
    if (i < s.size()) ++i;
  } else {
    for (; i < s.size() && s[i] != ' ' && s[i] != '\t'; ++i) program.push_back(s[i]);
  }
  // Pushed even when empty, so the result has at least one element.
  argv.push_back(program);
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) return argv;
    std::string arg;
    bool quoted = false;
    while (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < s.size() && s[i] == '\\') ++backslashes, ++i;
      if (i < s.size() && s[i] == '"') {
        // Three backslashes and a quote give one backslash and a literal quote; two and a quote
        // give one backslash and toggle quoting.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          arg.push_back('"');
        } else if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          arg.push_back('"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) arg.push_back(s[i++]);
      }
    }
    // An argument written as "" arrives here empty and is kept.
    argv.push_back(arg);
  }
}

}  // namespace bc::test

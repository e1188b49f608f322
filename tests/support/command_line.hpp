#pragma once
// For tests of the command lines the agent makes.
#include <string>
#include <string_view>
#include <vector>

namespace bc::test {

// How a Windows program splits its command line (CommandLineToArgvW, and the C runtime since
// 2008): the program name up to the next quote or white space, read without escapes; then
// arguments separated by spaces and tabs outside quotes, where 2n backslashes before a quote give
// n and the quote toggles quoting, 2n+1 give n and a literal quote, other backslashes are literal,
// and "" inside quotes is a literal quote.
std::vector<std::string> splitCommandLine(std::string_view s);

}  // namespace bc::test

// The operator's guide (docs/operators-guide.md) quotes what the agent prints and logs. This test
// holds every quote against the string literals of src/, so that a line changed in the code
// cannot stay behind, unchanged, in the guide.
//
// What counts as a quote (the guide's own header comment says the same):
//   - each line of a ```log block, and each code span in the first column of a table whose
//     first header is "Log line": a line the agent logs. It must match the format of one BC_LOG
//     call, where "{}" stands for any text; when the line carries the log's prefix (date, time,
//     "file.cpp:NN: "), that call must be in that file, at that line.
//   - each line of an ```output block, and each code span in the first column of a table whose
//     first header is "Printed line": a line the agent prints or shows. It must match one line
//     of a string literal of src/, "{}" again standing for any text.
// The text that stands in for a "{}" is checked too: once the phrases of src/'s literals and the
// <placeholders> are taken out of it, no two lower-case words may be left side by side, so a
// nested message ("fetch commands: server returned 401") cannot drift either. Values (paths,
// IDs, numbers, names) pass; text from elsewhere, such as a message of Windows, is written as a
// <placeholder>.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---- string literals of C++ source ----

struct Literal {
  std::string file;  // the short name, as the log prefix shows it
  std::string text;  // adjacent literals joined, escapes decoded
  bool logFormat;    // the first argument of BC_LOG
  int line = 0;      // of that BC_LOG call, as __LINE__ gives it: where its name is
};

bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

void appendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class LiteralScanner {
 public:
  LiteralScanner(std::string file, std::string_view code) : file_(std::move(file)), c_(code) {}

  std::vector<Literal> scan() {
    std::vector<Literal> out;
    while (i_ < c_.size()) {
      if (skipComment()) continue;
      char ch = c_[i_];
      if (ch == '\'') {
        skipCharLiteral();
      } else if (literalStarts()) {
        bool logFormat = precededBy("BC_LOG(") || isStateLogFormat();
        bool include = precededBy("#include");
        std::string text;
        do {
          text += readLiteral();
          skipSpaceAndComments();
        } while (i_ < c_.size() && literalStarts());
        if (!include) out.push_back({file_, std::move(text), logFormat, logFormat ? callLine() : 0});
      } else {
        ++i_;
      }
    }
    return out;
  }

 private:
  bool skipComment() {
    if (c_.compare(i_, 2, "//") == 0) {
      std::size_t end = c_.find('\n', i_);
      i_ = end == std::string_view::npos ? c_.size() : end;
      return true;
    }
    if (c_.compare(i_, 2, "/*") == 0) {
      std::size_t end = c_.find("*/", i_ + 2);
      i_ = end == std::string_view::npos ? c_.size() : end + 2;
      return true;
    }
    return false;
  }

  void skipSpaceAndComments() {
    while (i_ < c_.size()) {
      if (std::isspace(static_cast<unsigned char>(c_[i_]))) {
        ++i_;
      } else if (!skipComment()) {
        return;
      }
    }
  }

  // A quote after a digit separates digits (1'000); otherwise it opens a character literal.
  void skipCharLiteral() {
    if (i_ > 0 && std::isdigit(static_cast<unsigned char>(c_[i_ - 1]))) {
      ++i_;
      return;
    }
    for (++i_; i_ < c_.size() && c_[i_] != '\''; ++i_)
      if (c_[i_] == '\\') ++i_;
    ++i_;
  }

  bool rawStarts() const {
    return c_[i_] == 'R' && i_ + 1 < c_.size() && c_[i_ + 1] == '"' &&
           (i_ == 0 || !identChar(c_[i_ - 1]) || c_[i_ - 1] == 'L' || c_[i_ - 1] == '8');
  }
  bool literalStarts() const { return c_[i_] == '"' || rawStarts(); }

  // Whether `what` ends right before the literal at i_, white space aside.
  // The format of BC_LOG_STATE(changed, "format", ...): the literal follows the call's first
  // argument, which holds no comma outside parentheses.
  bool isStateLogFormat() const {
    constexpr std::string_view call = "BC_LOG_STATE(";
    std::size_t start = c_.rfind(call, i_);
    if (start == std::string_view::npos) return false;
    int depth = 0, commas = 0;
    for (std::size_t k = start + call.size(); k < i_; ++k) {
      char ch = c_[k];
      if (ch == ';' || ch == '"') return false;
      if (ch == '(') ++depth;
      if (ch == ')' && --depth < 0) return false;
      if (ch == ',' && depth == 0) ++commas;
    }
    return commas == 1 && precededBy(",");
  }

  // The line of the BC_LOG call whose format starts at i_.
  int callLine() const {
    std::size_t call = c_.rfind("BC_LOG", i_);
    return 1 + static_cast<int>(std::count(c_.begin(), c_.begin() + static_cast<std::ptrdiff_t>(call), '\n'));
  }

  bool precededBy(std::string_view what) const {
    std::size_t end = i_;
    while (end > 0 && std::isspace(static_cast<unsigned char>(c_[end - 1]))) --end;
    return end >= what.size() && c_.substr(end - what.size(), what.size()) == what;
  }

  std::string readLiteral() {
    std::string text;
    if (c_[i_] == 'R') {
      std::size_t open = c_.find('(', i_ + 2);
      if (open == std::string_view::npos) return i_ = c_.size(), text;
      std::string close = ")" + std::string(c_.substr(i_ + 2, open - i_ - 2)) + "\"";
      std::size_t end = c_.find(close, open + 1);
      if (end == std::string_view::npos) return i_ = c_.size(), text;
      text = c_.substr(open + 1, end - open - 1);
      i_ = end + close.size();
      return text;
    }
    for (++i_; i_ < c_.size() && c_[i_] != '"'; ++i_) {
      if (c_[i_] != '\\') {
        text += c_[i_];
        continue;
      }
      if (++i_ >= c_.size()) break;
      char e = c_[i_];
      switch (e) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case 'x':
        case 'u':
        case 'U': {
          std::size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : 2;
          unsigned long cp = std::stoul(std::string(c_.substr(i_ + 1, digits)), nullptr, 16);
          if (e == 'x')
            text += static_cast<char>(cp);
          else
            appendUtf8(text, cp);
          i_ += digits;
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            text += static_cast<char>(e - '0');  // only \0 is used
          } else {
            text += e;  // \\ \" \' \?
          }
      }
    }
    ++i_;
    return text;
  }

  std::string file_;
  std::string_view c_;
  std::size_t i_ = 0;
};

// ---- formats: literal pieces with a hole ("{}", "{:x}", ...) between each two ----

struct Format {
  std::string file;
  std::vector<std::string> pieces;
  int line = 0;  // of its BC_LOG call; 0 for other literals
};

// Splits a format at its holes and its line ends: one Format per line.
std::vector<Format> linesOf(const std::string& file, std::string_view text, int line = 0) {
  std::vector<Format> lines(1, Format{file, {""}, line});
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if ((ch == '{' || ch == '}') && i + 1 < text.size() && text[i + 1] == ch) {
      lines.back().pieces.back() += ch;
      ++i;
    } else if (ch == '{' && text.find('}', i) != std::string_view::npos) {
      i = text.find('}', i);
      lines.back().pieces.emplace_back();
    } else if (ch == '\n') {
      lines.push_back(Format{file, {""}, line});
    } else {
      lines.back().pieces.back() += ch;
    }
  }
  return lines;
}

// A format says something only when its fixed text has a few letters: "{}" or "{}: {}" match
// anything and prove nothing.
bool meaningful(const Format& f) {
  std::size_t letters = 0;
  for (const std::string& p : f.pieces)
    letters += std::count_if(p.begin(), p.end(), [](unsigned char c) { return std::isalpha(c); });
  return letters >= 4;
}

// Whether `line` is the format with some text in each hole; the text of each hole goes to
// `fillers`. Pieces are found leftmost, which finds a match whenever there is one.
bool matches(const Format& f, std::string_view line, std::vector<std::string>& fillers) {
  fillers.clear();
  const std::vector<std::string>& p = f.pieces;
  if (p.size() == 1) return line == p[0];
  if (!line.starts_with(p.front()) || !line.ends_with(p.back()) || line.size() < p.front().size() + p.back().size())
    return false;
  std::size_t at = p.front().size(), end = line.size() - p.back().size();
  for (std::size_t k = 1; k + 1 < p.size(); ++k) {
    std::size_t found = line.substr(0, end).find(p[k], at);
    if (found == std::string_view::npos) return false;
    fillers.emplace_back(line.substr(at, found - at));
    at = found + p[k].size();
  }
  fillers.emplace_back(line.substr(at, end - at));
  return true;
}

// Two lower-case words side by side ("server returned"): the mark of a phrase, which a value
// (a path, an ID, a name) does not carry.
std::optional<std::string> lowerCasePair(std::string_view s) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto boundary = [&](std::size_t i) { return i >= s.size() || !std::isalnum(static_cast<unsigned char>(s[i])); };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!lower(s[i]) || (i > 0 && std::isalnum(static_cast<unsigned char>(s[i - 1])))) continue;
    std::size_t a = i;
    while (a < s.size() && lower(s[a])) ++a;
    if (a - i < 2 || a >= s.size() || s[a] != ' ') continue;
    std::size_t b = a + 1;
    while (b < s.size() && lower(s[b])) ++b;
    if (b - a - 1 >= 2 && boundary(b)) return std::string(s.substr(i, b - i));
  }
  return std::nullopt;
}

struct Sources {
  std::vector<Format> logged;        // BC_LOG formats
  std::vector<Format> printed;       // every line of every literal
  std::vector<std::string> phrases;  // fixed pieces that carry words, longest first
};

Sources sourcesOf(const std::vector<std::pair<std::string, std::string>>& files) {
  Sources s;
  std::set<std::string> phrases;
  for (const auto& [name, code] : files)
    for (const Literal& lit : LiteralScanner(name, code).scan())
      for (Format& line : linesOf(lit.file, lit.text, lit.line)) {
        for (const std::string& piece : line.pieces)
          if (lowerCasePair(piece)) phrases.insert(piece);
        if (!meaningful(line)) continue;
        if (lit.logFormat) s.logged.push_back(line);
        s.printed.push_back(std::move(line));
      }
  s.phrases.assign(phrases.begin(), phrases.end());
  std::stable_sort(s.phrases.begin(), s.phrases.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return s;
}

// What is left of a hole's text that the source does not account for, when it looks like words.
std::optional<std::string> unaccounted(std::string text, const Sources& s) {
  for (std::size_t open = text.find('<'); open != std::string::npos; open = text.find('<', open + 1)) {
    std::size_t close = text.find('>', open);
    if (close == std::string::npos) break;
    text.replace(open, close - open + 1, "\x01");
  }
  for (std::size_t at; (at = text.find("…")) != std::string::npos;) text.replace(at, 3, "\x01");
  for (const std::string& phrase : s.phrases)
    for (std::size_t at; (at = text.find(phrase)) != std::string::npos;) text.replace(at, phrase.size(), "\x01");
  return lowerCasePair(text);
}

// ---- quotes of the guide ----

struct Quote {
  int line;  // in the guide, from 1
  bool logged;
  std::string text;
};

std::string trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

// The cells of a table row, split at pipes outside code spans ("\|" is no separator).
std::vector<std::string> cellsOf(std::string_view row) {
  std::vector<std::string> cells(1);
  bool code = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cells.back() += '|';
      ++i;
    } else if (row[i] == '`') {
      code = !code;
      cells.back() += '`';
    } else if (row[i] == '|' && !code) {
      cells.emplace_back();
    } else {
      cells.back() += row[i];
    }
  }
  return cells;  // cells[0] is what precedes the first pipe
}

std::vector<std::string> codeSpans(std::string_view cell) {
  std::vector<std::string> spans;
  for (std::size_t open = cell.find('`'); open != std::string_view::npos;) {
    std::size_t close = cell.find('`', open + 1);
    if (close == std::string_view::npos) break;
    spans.emplace_back(cell.substr(open + 1, close - open - 1));
    open = cell.find('`', close + 1);
  }
  return spans;
}

std::vector<Quote> quotesOf(std::string_view guide) {
  std::vector<Quote> quotes;
  std::istringstream in{std::string(guide)};
  std::string line;
  int number = 0;
  std::optional<std::size_t> fence;  // the open fence's indentation
  std::optional<bool> blockLogged;   // what the open block quotes, if anything
  std::optional<bool> tableLogged;   // what the current table's first column quotes
  bool header = false;
  while (std::getline(in, line)) {
    ++number;
    std::size_t indent = line.find_first_not_of(' ');
    std::string_view body = indent == std::string::npos ? std::string_view() : std::string_view(line).substr(indent);
    if (body.starts_with("```")) {
      if (fence) {
        fence.reset();
        blockLogged.reset();
      } else {
        fence = indent;
        std::string info = trim(body.substr(3));
        if (info == "log" || info == "output") blockLogged = info == "log";
      }
      continue;
    }
    if (fence) {
      if (!blockLogged) continue;
      std::string_view text = line;
      text.remove_prefix(std::min(
          *fence, text.find_first_not_of(' ') == std::string_view::npos ? text.size() : text.find_first_not_of(' ')));
      if (!text.empty() && text != "…") quotes.push_back({number, *blockLogged, std::string(text)});
      continue;
    }
    if (!body.starts_with('|')) {
      tableLogged.reset();
      header = false;
      continue;
    }
    std::vector<std::string> cells = cellsOf(body);
    if (!header && !tableLogged) {  // a table's first row
      header = true;
      std::string first = cells.size() > 1 ? trim(cells[1]) : std::string();
      if (first == "Log line" || first == "Printed line") tableLogged = first == "Log line";
      continue;
    }
    if (!tableLogged || cells.size() < 2 || trim(cells[1]).starts_with("---")) continue;
    for (std::string& span : codeSpans(cells[1])) quotes.push_back({number, *tableLogged, std::move(span)});
  }
  return quotes;
}

// ---- the check ----

// Nothing when the quote is a line of the source; otherwise why not.
std::optional<std::string> problemWith(const Quote& q, const Sources& s) {
  std::string text = q.text, file;
  int line = 0;
  if (q.logged) {
    static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([A-Za-z0-9_]+\.[ch]pp):(\d+): (.*)$)");
    std::smatch m;
    if (std::regex_match(q.text, m, prefix)) {
      file = m[1];
      line = std::stoi(m[2]);
      text = m[3];
    }
  }
  std::optional<std::string> stray;
  std::optional<int> elsewhere;  // the line of a call that matches but for its line
  std::vector<std::string> fillers;
  for (const Format& f : q.logged ? s.logged : s.printed) {
    if ((!file.empty() && f.file != file) || !matches(f, text, fillers)) continue;
    std::optional<std::string> left;
    for (const std::string& filler : fillers)
      if (!left) left = unaccounted(filler, s);
    if (left) {
      stray = left;
      continue;
    }
    if (line == 0 || f.line == line) return std::nullopt;
    elsewhere = f.line;
  }
  if (elsewhere) return "that call is at " + file + ":" + std::to_string(*elsewhere);
  if (stray) return "\"" + *stray + "\" is not in the source's text";
  return q.logged ? (file.empty() ? "no BC_LOG format matches" : "no BC_LOG format of " + file + " matches")
                  : "no line of a string literal matches";
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The checkout whose guide and sources are held together: this one, or BC_GUIDE_CHECKOUT.
fs::path checkout() {
  if (const char* other = std::getenv("BC_GUIDE_CHECKOUT")) return other;
  return fs::path(BC_FIXTURES).parent_path().parent_path();
}

TEST(GuideLines, EveryQuotedLineIsOneTheAgentWrites) {
  fs::path root = checkout();
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
    std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp"))
      files.emplace_back(entry.path().filename().string(), readAll(entry.path()));
  }
  ASSERT_GT(files.size(), 50u) << "no sources under " << root / "src";
  Sources sources = sourcesOf(files);

  std::vector<Quote> quotes = quotesOf(readAll(root / "docs" / "operators-guide.md"));
  // The guide quotes dozens of lines; far fewer means its conventions were lost, not kept.
  EXPECT_GE(std::count_if(quotes.begin(), quotes.end(), [](const Quote& q) { return q.logged; }), 50);
  EXPECT_GE(std::count_if(quotes.begin(), quotes.end(), [](const Quote& q) { return !q.logged; }), 15);
  for (const Quote& q : quotes)
    if (auto problem = problemWith(q, sources))
      ADD_FAILURE() << "docs/operators-guide.md:" << q.line << ": " << (q.logged ? "log" : "printed") << " line \""
                    << q.text << "\": " << *problem;
}

// Each way a quote can drift from the code is caught; each faithful way of quoting passes.
TEST(GuideLines, DriftIsCaught) {
  Sources sources = sourcesOf({
      {"cycle.cpp", R"cpp(
         // BC_LOG("Commented out");
         BC_LOG("Report sent successfully");
         if (!r) BC_LOG("Send error: {}", r.error().message());
         BC_LOG_STATE(written.contains(f(id, 2)), "registry: blocked {} in {} policy", id, browser);
         BC_LOG_STATE(a, b, "Not a format: the call's third argument");
       )cpp"},
      {"client.cpp", R"cpp(
         Error serverReturned(int status) { return Error(fmt::format("server returned {}", status)); }
         constexpr auto big = 1'000'000;
         char q = '"';
         out(
             fmt::format("  Service '{}' removed\n"
                         "SUCCESS: Agent uninstalled\n",
                         kServiceName));
         out(R"(Usage: agent {{--key}})");
       )cpp"},
  });
  struct Case {
    bool logged;
    std::string text;
    bool fine;
  };
  const Case cases[] = {
      {true, "Report sent successfully", true},
      {true, "2026/12/16 07:20:17 cycle.cpp:3: Report sent successfully", true},
      {true, "2026/12/16 07:20:17 cycle.cpp:20: Report sent successfully", false},  // a stale line number
      {true, "2026/12/16 07:20:17 client.cpp:3: Report sent successfully", false},  // another file's line
      {true, "2026/12/16 07:20:17 cycle.cpp:5: registry: blocked abc in Chrome policy", true},
      {true, "Report sent", false},  // the line changed
      {true, "Commented out", false},
      {true, "Send error: server returned 401", true},
      {true, "Send error: server answered 401", false},  // the nested message changed
      {true, "Send error: <message from Windows>", true},
      {true, "registry: blocked abc in Chrome policy", true},  // a state line's format
      {true, "Not a format: the call's third argument", false},
      {true, "Send error: Post \"https://console.example.org/api/report\": server returned 502", true},
      {false, "Report sent successfully", true},  // logged lines are literals too
      {false, "  Service 'BrindlecapAgent' removed", true},
      {false, "Service 'BrindlecapAgent' removed", false},  // leading spaces are part of the line
      {false, "SUCCESS: Agent uninstalled", true},
      {false, "Usage: agent {--key}", true},
      {false, "SUCCESS: Agent removed", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!problemWith({1, c.logged, c.text}, sources), c.fine) << c.text;
}

// The guide's markup: which lines are quotes, and of what.
TEST(GuideLines, QuotesAreFoundInBlocksAndTables) {
  std::vector<Quote> quotes = quotesOf(R"md(
Text with `a code span` is no quote.

```log
2026/12/16 07:20:17 cycle.cpp:16: Collected 7 extensions
…
```

1. A step:

   ```output
     Service 'BrindlecapAgent' removed
   ```

```bat
brindlecap-agent.exe --install-service
```

| Log line | Meaning |
|---|---|
| `Send error: <message>` and `Report sent successfully` | `not in the first column` |

| Printed line | Cause |
|---|---|
| `Error: a \| b` | x |

| Option | What |
|---|---|
| `--start-service` | starts |
)md");
  std::vector<std::tuple<int, bool, std::string>> got;
  for (const Quote& q : quotes) got.emplace_back(q.line, q.logged, q.text);
  std::vector<std::tuple<int, bool, std::string>> want = {
      {5, true, "2026/12/16 07:20:17 cycle.cpp:16: Collected 7 extensions"},
      {12, false, "  Service 'BrindlecapAgent' removed"},
      {21, true, "Send error: <message>"},
      {21, true, "Report sent successfully"},
      {25, false, "Error: a | b"},
  };
  EXPECT_EQ(got, want);
}

}  // namespace

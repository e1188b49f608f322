/*
 * Removes a Safari extension by settling on a bundle path, from the record or else from the
 * plug-in listing, and climbing from it to an enclosing application. That application is deleted,
 * or the bundle alone when there is none, and only then is the ID unregistered. A failed deletion
 * ends the removal with an error, while the outcome of unregistering is dropped. Paths are handled
 * as text, so the climb itself never touches the disk.
 */
#include "removal/safari_removal.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "platform/fs/files.hpp"
#include "platform/process/programs.hpp"

namespace bc {
namespace {

// The two kinds of Safari extension register under separate extension points, so the listing is
// asked for once per entry.
constexpr const char* kProtocols[] = {"com.apple.Safari.extension", "com.apple.Safari.web-extension"};

// A program's standard output; an exit status other than 0 is an error, as for a program that
// did not run.
Result<std::string> output(std::string_view name, const std::vector<std::string>& args) {
  Result<platform::ProgramExit> r = platform::programs().run(name, args, platform::Output::Capture);
  if (!r) return r.error();
  if (r->status != 0) return Error(fmt::format("exit status {}", r->status));
  return std::move(r->output);
}

// The lexical clean-up of a "/" path: repeated and trailing slashes, "." and ".." resolved.
std::string cleanPath(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = std::min(path.find('/', at), path.size());
    std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    // A ".." cancels the element before it; with none left it is dropped under "/" but kept in a
    // relative path. "/a/../../b" gives "/b", "a/../../b" gives "../b".
    if (part == ".." && !parts.empty() && parts.back() != "..")
      parts.pop_back();
    else if (part != ".." || !rooted)
      parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + std::string(parts[i]);
  return out.empty() ? "." : out;
}

// All but the last element of the path, cleaned.
std::string parentOf(std::string_view path) {
  // The slash stays in the cut, so the parent of "/A.app" is "/"; without it the empty text would
  // clean to ".".
  std::size_t slash = path.rfind('/');
  return cleanPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

// The bundle named on a plug-in listing line that mentions the extension, outside /System/.
std::string findInRegistry(std::string_view extID) {
  // A listing that fails adds nothing and the other still counts. The added newline keeps the last
  // line of one from joining the first of the next.
  std::string combined;
  for (const char* proto : kProtocols)
    if (Result<std::string> listed = runAsConsoleUser("pluginkit", {"-m", "-A", "-D", "-v", "-p", proto}))
      combined += *listed + "\n";
  std::string_view rest = combined;
  while (!rest.empty()) {
    std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.find(extID) == std::string_view::npos || line.find(".appex") == std::string_view::npos ||
        line.find("/System/") != std::string_view::npos)
      continue;
    // The path is the text after the last tab, or the whole line without one:
    // "x\ty\t/Applications/A.app/E.appex" gives "/Applications/A.app/E.appex". The first line that
    // passes wins.
    std::string_view candidate =
        ascii::trim(line.substr(line.rfind('\t') == std::string_view::npos ? 0 : line.rfind('\t') + 1));
    if (candidate.ends_with(".appex")) return std::string(candidate);
  }
  return {};
}

}  // namespace

Result<bool> removeSafariExtension(const Extension& ext) {
  std::string appexPath = ext.InstallPath;
  // A recorded path that already ends in ".appex" is used without running pluginkit.
  if (appexPath.empty() || !appexPath.ends_with(".appex"))
    if (std::string found = findInRegistry(ext.ExtID); !found.empty()) appexPath = found;
  if (appexPath.empty()) return Error(fmt::format("could not find .appex path for {}", ext.ExtID));

  auto removeAll = [](const std::string& path) -> Result<void> {
    Result<void> r = platform::removeTree(platform::pathFromUtf8(path));
    if (!r && r.error().kind() == ErrorKind::NotFound) return {};  // nothing there is done already
    return r;
  };
  // Deleting the application takes the bundle inside it along:
  // "/Applications/A.app/Contents/PlugIns/E.appex" leads to "/Applications/A.app".
  if (std::string appPath = findParentApp(appexPath); !appPath.empty()) {
    if (Result<void> r = removeAll(appPath); !r) return Error::wrap(fmt::format("remove app {}: ", appPath), r.error());
    BC_LOG("Removed Safari app: {}", appPath);
  } else {
    if (Result<void> r = removeAll(appexPath); !r)
      return Error::wrap(fmt::format("remove appex {}: ", appexPath), r.error());
    BC_LOG("Removed Safari extension bundle: {}", appexPath);
  }
  (void)runAsConsoleUser("pluginkit", {"-r", "-v", "-i", ext.ExtID});
  return true;
}

std::string findParentApp(std::string_view path) {
  std::string current(path);
  for (;;) {
    std::string parent = parentOf(current);
    // Cleaning makes "/" and "." their own parents, so the climb ends there for rooted and
    // relative paths alike.
    if (parent == current) return {};
    // The test sees the cleaned parent: "/Applications/../tmp/A.app/x" becomes "/tmp/A.app" and
    // does not match.
    if (parent.ends_with(".app") && parent.starts_with("/Applications/")) return parent;
    current = std::move(parent);
  }
}

Result<std::string> runAsConsoleUser(std::string_view name, const std::vector<std::string>& args) {
  Result<std::string> owner = output("stat", {"-f", "%Su", "/dev/console"});
  std::string consoleUser(owner ? ascii::trim(*owner) : std::string_view());
  // launchctl's asuser takes a numeric user ID, so the name stat printed is turned into one first.
  // Both outputs end in a newline, hence the trimming.
  Result<std::string> id = output("id", {"-u", consoleUser});
  if (!id) return Error::wrap(fmt::format("get UID for {}: ", consoleUser), id.error());
  std::vector<std::string> launch = {"asuser", std::string(ascii::trim(*id)), std::string(name)};
  launch.insert(launch.end(), args.begin(), args.end());
  return output("launchctl", launch);
}

}  // namespace bc

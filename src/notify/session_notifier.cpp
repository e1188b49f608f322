#include "notify/session_notifier.hpp"

#include <chrono>
#include <string>

#include "base/log.hpp"
#include "config/paths.hpp"
#include "notify/script.hpp"
#include "platform/clock.hpp"
#include "platform/fs/files.hpp"
#include "platform/host.hpp"
#include "platform/process/programs.hpp"
#include "platform/process/session.hpp"
#include "platform/process/tasks.hpp"

namespace bc {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";  // PowerShell 5 reads a script as UTF-8 only with it
constexpr auto kScriptLifetime = std::chrono::seconds(300);

void deleteLater(std::filesystem::path script) {
  platform::tasks::start([script = std::move(script)] {
    platform::clock().sleep(kScriptLifetime);
    (void)platform::removeFile(script);
  });
}

}  // namespace

Result<void> windowsNotifyUserSession(std::string_view title, std::string_view message) {
  platform::Session& session = platform::session();
  auto id = session.activeConsoleSession();
  if (!id) return Error("no active console session");
  BC_LOG("notify: active session ID = {}", *id);

  // Declared in this order so that every return destroys the environment block first, then the
  // primary token, then the user's token.
  auto userToken = session.queryUserToken(*id);
  if (!userToken) return Error::wrap("WTSQueryUserToken failed: ", userToken.error());
  auto primary = session.duplicatePrimaryToken(*userToken);
  if (!primary) return Error::wrap("DuplicateTokenEx failed: ", primary.error());
  platform::EnvironmentBlock environment = session.createEnvironmentBlock(*primary);

  std::string script = buildNotifyScript(title, message);

  // The folder must be the agent's own: one that is a link, or that cannot be made the agent's,
  // gets no script (users could otherwise place or change what runs on the desktop).
  Result<void> folder = platform::prepareAgentDirectory(paths::dataDir());
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(platform::clock().now().time_since_epoch());
  std::filesystem::path file = paths::dataDir() / fmt::format("bc-notify-{}.ps1", nanos.count());
  std::string fileText = platform::pathToUtf8(file);
  BC_LOG("notify: writing script to {}", fileText);
  Result<void> written =
      folder ? platform::writeFileAtomic(file, std::string(kBom) + script, platform::FileAccess::Shared) : folder;
  if (!written) {
    BC_LOG("notify: WriteFile failed: {}", written.error().message());
    return Error::wrap("write script: ", written.error());
  }
  BC_LOG("notify: script written ({} bytes)", script.size());
  deleteLater(file);

  // PowerShell by full path from the system folder, so no program of that name planted on a search
  // path runs in its place, and with no profile script, so nothing but the agent's script runs. The
  // script's path stands between quotes whatever it holds (a Windows path holds no quote).
  auto system = platform::systemDirectory();
  if (!system) return Error::wrap("CreateProcessAsUser: ", system.error());
  std::filesystem::path powershell = *system / "WindowsPowerShell" / "v1.0" / "powershell.exe";
  std::string commandLine = platform::quoteCommandLine(platform::pathToUtf8(powershell),
                                                       {"-NoProfile", "-WindowStyle", "Hidden", "-NonInteractive",
                                                        "-ExecutionPolicy", "Bypass", "-File"}) +
                            " \"" + fileText + "\"";
  if (commandLine.find('\0') != std::string::npos) return Error("UTF16Ptr: invalid argument");
  auto process = session.createProcessAsUser(*primary, commandLine, environment);
  if (!process) return Error::wrap("CreateProcessAsUser: ", process.error());
  process->thread.reset();
  process->process.reset();
  BC_LOG("notify: process launched in user session");
  return {};
}

}  // namespace bc

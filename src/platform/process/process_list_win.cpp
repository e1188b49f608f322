// Processes through a Toolhelp snapshot, each then opened by ID and checked by its start time.
#include <windows.h>
#include <tlhelp32.h>

#include <fmt/format.h>

#include "platform/handle_win.hpp"
#include "platform/override.hpp"
#include "platform/process/process_list.hpp"
#include "platform/process/token_win.hpp"
#include "platform/utf16_win.hpp"

namespace bc::platform {
namespace {

// Joins the two halves of the creation time into one number: high 1 and low 5 give 4294967301. 0
// means the query failed.
std::uint64_t startTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

std::string imagePath(HANDLE process) {
  std::wstring buf(32768, L'\0');
  // On input the buffer's capacity in characters, on output the path's length without the
  // terminator.
  DWORD n = static_cast<DWORD>(buf.size());
  if (!QueryFullProcessImageNameW(process, 0, buf.data(), &n)) return {};
  buf.resize(n);
  return narrow(buf);
}

// The account and session of the opened process itself, from its token: not looked up again by
// an ID that may by now name another process. False when its token cannot be read.
bool readToken(HANDLE process, ProcessRecord& r) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return false;
  Handle token(raw);
  DWORD session = 0, n = 0;
  if (!GetTokenInformation(raw, TokenSessionId, &session, sizeof session, &n)) return false;
  Result<std::string> sid = tokenUserSid(raw);
  if (!sid) return false;
  r.session = session;
  r.user = std::move(*sid);
  return true;
}

// The process of the record, opened with `access`, when it is still that process.
Handle openRecorded(const ProcessRecord& p, DWORD access) {
  // The handle is opened before the start time is compared: while it is open the system cannot
  // give the ID to another process, so the process checked is the one the caller acts on. Query
  // access is added because reading the start time needs it.
  Handle h(OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.pid));
  if (!h || startTime(h.get()) != p.started) return Handle();
  return h;
}

class WindowsProcessList : public ProcessList {
 public:
  std::vector<ProcessRecord> find(std::string_view image) override {
    std::vector<ProcessRecord> out;
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return out;
    std::wstring want = widen(image);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
      if (CompareStringOrdinal(entry.szExeFile, -1, want.c_str(), -1, TRUE) != CSTR_EQUAL) continue;
      Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
      if (!process) continue;
      ProcessRecord r;
      r.pid = entry.th32ProcessID;
      r.started = startTime(process.get());
      r.path = imagePath(process.get());
      // The ID may have gone to another program between the snapshot and the open: the process
      // opened is taken only when its own image still has the name the snapshot listed.
      if (!r.started || !isImageOf(r.path, image) || !readToken(process.get(), r)) continue;
      out.push_back(std::move(r));
    }
    return out;
  }

  bool running(const ProcessRecord& p) override {
    Handle h = openRecorded(p, SYNCHRONIZE);
    // An ended process can still be opened while someone holds a handle to it, but it is then
    // signaled; a timeout of the zero wait means it still runs.
    return h && WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
  }

  Result<void> end(const ProcessRecord& p) override {
    Handle h = openRecorded(p, PROCESS_TERMINATE);
    if (!h) return Error(fmt::format("process {} is no longer running", p.pid));
    // Termination is just begun when this returns, so running() may still say true for a moment.
    // The process ends with exit code 1.
    if (!TerminateProcess(h.get(), 1))
      return Error(fmt::format("end process {}: {}", p.pid, systemMessage(GetLastError())));
    return {};
  }
};

}  // namespace

ProcessList& processList() { return active<ProcessList, WindowsProcessList>(); }

}  // namespace bc::platform

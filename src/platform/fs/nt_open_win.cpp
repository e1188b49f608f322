#include "platform/fs/nt_open_win.hpp"

#include "platform/fs/file_error_win.hpp"

extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS);

namespace bc::platform {

namespace fs = std::filesystem;

UNICODE_STRING counted(std::wstring& wide) {
  UNICODE_STRING text;
  text.Buffer = wide.data();
  text.Length = text.MaximumLength = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  return text;
}

std::optional<std::wstring> ntPathOf(const fs::path& p) {
  std::wstring text = p.native();
  if (text.starts_with(L"\\\\?\\")) {
    text = text.substr(4);
    if (text.starts_with(L"UNC\\")) text = L"\\\\" + text.substr(4);
  } else {
    std::error_code failed;
    fs::path full = p.is_absolute() ? p : fs::absolute(p, failed);
    if (failed) return std::nullopt;
    text = full.lexically_normal().make_preferred().native();
  }
  // A trailing separator names the same folder, except at a drive's root.
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  if (text.size() >= 3 && text[1] == L':' && text[2] == L'\\') return L"\\??\\" + text;
  if (text.starts_with(L"\\\\") && !text.starts_with(L"\\\\.\\") && !text.starts_with(L"\\\\?\\"))
    return L"\\??\\UNC\\" + text.substr(2);
  return std::nullopt;
}

Opened openNt(HANDLE root, std::wstring name, ACCESS_MASK access, ULONG sharing, ULONG disposition, ULONG options,
              PSECURITY_DESCRIPTOR security, Reparse reparse) {
  UNICODE_STRING text = counted(name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, security);
  IO_STATUS_BLOCK io;
  HANDLE h = nullptr;
  if (reparse == Reparse::AsItself) options |= FILE_OPEN_REPARSE_POINT;
  NTSTATUS status = NtCreateFile(
      &h, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, sharing, disposition,
      options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_COMPLETE_IF_OPLOCKED | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
  if (status < 0) return {Handle(), RtlNtStatusToDosError(status)};
  constexpr NTSTATUS kBreakInProgress = 0x00000108;  // STATUS_OPLOCK_BREAK_IN_PROGRESS, a success
  if (status == kBreakInProgress) {
    CloseHandle(h);
    return {Handle(), kOplockBreakInProgress};
  }
  return {Handle(h), 0};
}

}  // namespace bc::platform

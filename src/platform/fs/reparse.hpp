#pragma once
// What a Windows entry is to the agent, from the attributes and reparse tag the system shows of
// it. Kept free of Windows headers, so that both builds test it.
#include <cstdint>

namespace bc::platform {

enum class WinEntry {
  File,
  Directory,
  // A name surrogate (symbolic link, junction, mount point): another name for something else,
  // never followed.
  Link,
  // A file whose data is elsewhere (a cloud-file placeholder, or one marked to be recalled from
  // remote storage when opened or read): never read, so the agent, as SYSTEM, fetches nothing.
  Placeholder,
};

// Windows' attribute bits and reparse tags, as winnt.h defines them.
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kAttributeRecallOnOpen = 0x40000;
inline constexpr std::uint32_t kAttributeRecallOnDataAccess = 0x400000;
inline constexpr std::uint32_t kTagNameSurrogateBit = 0x20000000;  // IsReparseTagNameSurrogate
inline constexpr std::uint32_t kTagCloud = 0x9000001A;             // IO_REPARSE_TAG_CLOUD, and
inline constexpr std::uint32_t kTagCloudMask = 0x0000F000;         // its sixteen variants CLOUD_1..F

// `tag` counts only with the reparse-point attribute. Wine shows its own links (Unix symbolic
// links) as reparse points without a tag: those are links too. Every other tag (data
// deduplication, WOF compression, ...) leaves a plain file or folder, read through its filter.
WinEntry classifyWinEntry(std::uint32_t attributes, std::uint32_t tag);

}  // namespace bc::platform

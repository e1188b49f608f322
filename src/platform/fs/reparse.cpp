#include "platform/fs/reparse.hpp"

namespace bc::platform {

WinEntry classifyWinEntry(std::uint32_t attributes, std::uint32_t tag) {
  const bool reparse = (attributes & kAttributeReparsePoint) != 0;
  if (reparse && (tag == 0 || (tag & kTagNameSurrogateBit))) return WinEntry::Link;
  const bool directory = (attributes & kAttributeDirectory) != 0;
  const bool cloud = reparse && (tag & ~kTagCloudMask) == kTagCloud;
  const bool recall = (attributes & (kAttributeRecallOnOpen | kAttributeRecallOnDataAccess)) != 0;
  if (!directory && (cloud || recall)) return WinEntry::Placeholder;
  return directory ? WinEntry::Directory : WinEntry::File;
}

}  // namespace bc::platform

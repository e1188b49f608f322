// Which Windows entries are links, plain files and folders, or placeholders not read, by their
// attributes and reparse tag (the classification both builds share; the Windows calls that give
// them run under Wine in tests/windows).
#include "platform/fs/reparse.hpp"

#include <gtest/gtest.h>

namespace bc::platform {
namespace {

// Bit 29 of a reparse tag (0x20000000) marks a name surrogate: 0xA000000C has it, while 0x80000013
// and 0x9000001A do not. Rows without it fall back to the directory attribute, except files with a
// cloud tag or a recall attribute, which are placeholders.
TEST(WinEntryKinds, OnlyNameSurrogatesAreLinksAndDataElsewhereIsNotRead) {
  constexpr std::uint32_t kFile = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
  constexpr std::uint32_t kDir = kAttributeDirectory;
  // A tag counts only together with this bit, so the rows for tagged entries OR it in; one row
  // leaves it out to show that the tag is then ignored.
  constexpr std::uint32_t kReparse = kAttributeReparsePoint;
  struct Case {
    const char* what;
    // A tag of 0 means two things: without the reparse attribute there is nothing to look at, with
    // it the entry is still a link. The cloud variants differ only in bits 12 to 15, so 0x9000F01A
    // matches and 0x9000001B does not.
    std::uint32_t attributes, tag;
    WinEntry kind;
  } cases[] = {
      {"plain file", kFile, 0, WinEntry::File},
      {"plain folder", kDir, 0, WinEntry::Directory},
      {"a tag without the reparse attribute counts for nothing", kFile, 0xA000000C, WinEntry::File},
      {"symbolic link to a file", kFile | kReparse, 0xA000000C, WinEntry::Link},
      {"symbolic link to a folder", kDir | kReparse, 0xA000000C, WinEntry::Link},
      {"junction", kDir | kReparse, 0xA0000003, WinEntry::Link},
      {"another name surrogate (a container's link)", kDir | kReparse, 0xA0001027, WinEntry::Link},
      {"Wine's link: a reparse point without a tag", kDir | kReparse, 0, WinEntry::Link},
      {"deduplicated file", kFile | kReparse, 0x80000013, WinEntry::File},
      {"WOF-compressed file", kFile | kReparse, 0x80000017, WinEntry::File},
      {"deduplicated folder tag", kDir | kReparse, 0x80000013, WinEntry::Directory},
      {"cloud placeholder", kFile | kReparse, 0x9000001A, WinEntry::Placeholder},
      {"cloud placeholder, variant 1", kFile | kReparse, 0x9000101A, WinEntry::Placeholder},
      {"cloud placeholder, variant F", kFile | kReparse, 0x9000F01A, WinEntry::Placeholder},
      {"recalled when its data is read", kFile | kAttributeRecallOnDataAccess, 0, WinEntry::Placeholder},
      {"recalled when opened", kFile | kAttributeRecallOnOpen, 0, WinEntry::Placeholder},
      {"a tag near the cloud's is not one", kFile | kReparse, 0x9000001B, WinEntry::File},
      {"a cloud folder is a folder", kDir | kReparse, 0x9000001A, WinEntry::Directory},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
  for (const Case& c : cases) EXPECT_EQ(classifyWinEntry(c.attributes, c.tag), c.kind) << c.what;
}

}  // namespace
}  // namespace bc::platform

/*
 * Checks which texts count as extension IDs for Chromium browsers and for Firefox, and that
 * hasBrowserIdForm picks the right rule from the browser's name. One table drives all three
 * functions, so each ID is tried against both forms. No ID in it satisfies both.
 */
#include "inventory/extension_id.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bc {
namespace {

TEST(ExtensionId, EachBrowserHasItsOwnForm) {
  // 243 letters and the 12 characters of "@example.com" make 255, the longest Firefox ID accepted.
  // The table puts one "b" in front to show that 256 is refused.
  const std::string longest = std::string(243, 'a') + "@example.com";  // 255 characters
  struct Case {
    std::string id;
    // Chromium's form is exactly 32 letters from "a" to "p". Firefox's is either a braced GUID or
    // a text with a single "@" and something after it; the part before may be empty.
    bool chromium, firefox;
  } cases[] = {
      {"abcdefghijklmnopabcdefghijklmnop", true, false},
      {"nkbihfbeogaeaoehlefnkodbefgpgknn", true, false},
      {"NKBIHFBEOGAEAOEHLEFNKODBEFGPGKNN", false, false},  // another case: Windows opens the lower-case one
      {"NKBIHF~1", false, false},                          // a short name
      {"abcdefghijklmnopabcdefghijklmnoq", false, false},  // "q" is past "p"
      {"abcdefghijklmnopabcdefghijklmno", false, false},
      {"abcdefghijklmnopabcdefghijklmnopa", false, false},
      {"", false, false},
      {"tracker@bad.example", false, true},
      {"Tracker@Bad.Example", false, true},  // Firefox takes either case, and compares exactly
      {"@bad.example", false, true},
      {"a-b_c.d@e-f_g.h", false, true},
      {"{ec8030f7-c20a-464f-9b0e-13a3a9e97384}", false, true},
      {"{EC8030F7-C20A-464F-9B0E-13A3A9E97384}", false, true},
      {longest, false, true},
      {"b" + longest, false, false},
      {"tracker@", false, false},
      {"tracker", false, false},
      {"a@b@c", false, false},
      {"a b@c", false, false},
      {"a@b/../c", false, false},
      {"a@b\\c", false, false},
      {"a@b:c", false, false},
      {"ü@b.c", false, false},
      {"{ec8030f7-c20a-464f-9b0e-13a3a9e9738}", false, false},
      {"{ec8030f7-c20a-464f-9b0e-13a3a9e97384", false, false},
      {"{ec8030f7c20a-464f-9b0e-13a3a9e973845}", false, false},
      {"{gc8030f7-c20a-464f-9b0e-13a3a9e97384}", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isChromiumExtensionId(c.id), c.chromium) << c.id;
    EXPECT_EQ(isFirefoxAddonId(c.id), c.firefox) << c.id;
    // Browser names are matched exactly: "chrome", an unlisted browser or an empty name accepts no
    // ID at all.
    for (const char* browser : {"Chrome", "Edge", "Brave"}) EXPECT_EQ(hasBrowserIdForm(browser, c.id), c.chromium);
    EXPECT_EQ(hasBrowserIdForm("Firefox", c.id), c.firefox) << c.id;
    for (const char* browser : {"Safari", "chrome", ""}) EXPECT_FALSE(hasBrowserIdForm(browser, c.id)) << browser;
  }
}

}  // namespace
}  // namespace bc

#pragma once
// Strict JSON reading that keeps only chosen members. It accepts exactly the texts that
// json::parse accepts (JsonScanner) but builds only the chosen part of the tree: browser
// files are mostly members the agent never reads, and building them costs several times the
// reading of the file.
//
// A kept member keeps every member that json::findMember could match for its key (the same
// name without regard to ASCII letter case), in document order with the last duplicate's
// value, so json::readField gives the same answer on the picked tree as on the full one.
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "json/value.hpp"

namespace bc {

struct Pick {
  struct Member {
    std::string_view name;  // lower-case ASCII
    const Pick* pick;       // how to read its value; null: the whole value
  };
  // For an object: the members kept. For an array: applied to each element. A scalar is kept.
  std::span<const Member> members;
};

Result<json::Value> parsePicked(std::string_view text, const Pick& pick);

}  // namespace bc

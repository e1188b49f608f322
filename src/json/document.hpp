#pragma once
// A whole JSON text as a tree, for the readers that need more than a few members (name
// fallbacks, rewrites of browser files). The tree is a flat array of 8-byte slots in document
// order over the text it was read from: strings and numbers point into that text (a string
// with escapes into a side buffer of decoded strings), so a number keeps its exact text and
// building costs about the time of reading. Objects keep every member in document order,
// repeated keys included; lookups and the writer take the last of a repeated key. Rewrites
// erase members and elements; everything else stays as it was read.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace bc::json {

enum class Kind : std::uint8_t { Null, False, True, Number, String, Array, Object };

// What may follow the value.
enum class Trailing {
  Reject,          // nothing but white space
  FirstValueOnly,  // anything: only the first value is read
};

class Document;

// One value of a document; valid while the document lives.
class Node {
 public:
  Kind kind() const;
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::True || kind() == Kind::False; }
  bool isNumber() const { return kind() == Kind::Number; }
  bool isString() const { return kind() == Kind::String; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isObject() const { return kind() == Kind::Object; }

  bool boolean() const { return kind() == Kind::True; }
  std::string_view string() const;  // the decoded text of a string
  std::string_view number() const;  // a number's text as written

  // Members of an object or elements of an array, repeated keys counted, erased ones not.
  std::size_t size() const;

  // The value of the member named exactly `key` (the last one when repeated).
  std::optional<Node> find(std::string_view key) const;

  struct Member;
  class Iterator;
  // An array's elements, or an object's members (keys and values) in document order; what was
  // erased is passed over.
  Iterator begin() const;
  Iterator end() const;

  // The first element of a non-empty array.
  Node front() const;

  friend bool operator==(const Node& a, const Node& b) { return a.doc_ == b.doc_ && a.at_ == b.at_; }

 private:
  friend class Document;
  Node(const Document* doc, std::uint32_t at) : doc_(doc), at_(at) {}
  std::uint32_t next() const;  // the slot after this value and everything inside it

  const Document* doc_;
  std::uint32_t at_;
};

struct Node::Member {
  Node key;    // a string node (for an array's element: the element itself)
  Node value;  // the member's value (for an array: the element)
};

class Node::Iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Member;
  using difference_type = std::ptrdiff_t;

  Member operator*() const;
  Iterator& operator++();
  Iterator operator++(int) {
    Iterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

 private:
  friend class Node;
  friend class Document;
  Iterator(const Document* doc, std::uint32_t at, std::uint32_t end, bool object);
  void skipErased();
  const Document* doc_;
  std::uint32_t at_;
  std::uint32_t end_;
  bool object_;
};

class Document {
 public:
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;

  Node root() const { return Node(this, 0); }
  // The text the tree points into.
  std::string_view text() const { return *text_; }

  // Erases every member named `key` from `object` (a node of this document); true when there was one.
  bool eraseMember(Node object, std::string_view key);
  // Erases the elements of `array` (a node of this document) for which `drop` is true; how many.
  std::size_t eraseElements(Node array, const std::function<bool(Node)>& drop);

 private:
  friend class Node;
  friend class Node::Iterator;
  friend Result<Document> parse(std::string text, Trailing trailing);
  friend class TreeBuilder;
  Document() = default;
  void erase(Node container, std::uint32_t at);
  bool erased(std::uint32_t at) const { return at < erased_.size() && erased_[at]; }

  // kind in the top three bits of `b`; strings and numbers: offset `a`, length in `b`;
  // arrays and objects: the slot after their last descendant in `a`, their size in `b`.
  struct Slot {
    std::uint32_t a;
    std::uint32_t b;
  };
  static constexpr int kKindShift = 29;
  static constexpr std::uint32_t kLengthMask = (1u << kKindShift) - 1;
  enum SlotKind : std::uint32_t { Null, False, True, Number, SourceString, DecodedString, Array, Object };

  // Held by pointer so that views into them survive the document being moved.
  std::unique_ptr<std::string> text_;
  std::unique_ptr<std::string> decoded_;
  std::vector<Slot> slots_;
  std::vector<bool> erased_;  // by slot of a member's key or an element; empty until an edit
};

// Reads `text` strictly: malformed JSON, a byte-order mark, nesting deeper than kMaxDepth or
// a text over 512 MiB is an error. The document keeps the text.
Result<Document> parse(std::string text, Trailing trailing = Trailing::Reject);

}  // namespace bc::json

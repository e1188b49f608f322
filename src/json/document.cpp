/*
 * Turns JSON text into a flat array of slots in document order, and navigates and erases within
 * it. parse() checks the whole text first, then TreeBuilder reads it again to fill the slots. A
 * container's slot comes before its contents and stores the index just past them, which lets
 * Node::next() and the iterators step over a whole subtree. A Node is an index and a pointer to
 * its Document, so it is good only while that Document stays in place. Erasing marks slots and
 * moves none, so indexes stay valid.
 */
#include "json/document.hpp"

#include <fmt/format.h>

#include "json/tokenizer.hpp"

namespace bc::json {

// Fills a document's slots from a text the tokenizer has already accepted once, so the slot
// array is allocated at its final size and never copied while growing.
class TreeBuilder {
 public:
  // The document's text_ and decoded_ must be set before this, as the builder reads one and
  // appends to the other.
  explicit TreeBuilder(Document& doc) : doc_(doc), t_(*doc.text_) {}

  bool value() {
    switch (t_.peek()) {
      case '{': return container(Document::Object, '}');
      case '[': return container(Document::Array, ']');
      case '"': return string(false);
      case 't': return t_.literal("true") && push(Document::True, 0, 0);
      case 'f': return t_.literal("false") && push(Document::False, 0, 0);
      case 'n': return t_.literal("null") && push(Document::Null, 0, 0);
      default: {
        std::size_t at = t_.offset();
        std::string_view text;
        return t_.number(&text) && push(Document::Number, std::uint32_t(at), std::uint32_t(text.size()));
      }
    }
  }

 private:
  // The kind sits above the length in one word, so a length must fit kLengthMask; parse() ensures
  // that by limiting the text. It returns true so that it can end a chain of && tests.
  bool push(Document::SlotKind kind, std::uint32_t a, std::uint32_t length) {
    doc_.slots_.push_back({a, length | std::uint32_t(kind) << Document::kKindShift});
    return true;
  }

  bool container(Document::SlotKind kind, char close) {
    // The slot is reserved first and completed once the contents are in. For [1,[2]] the slots are
    // array, 1, array, 2: the inner array gets end 4 and count 1, the outer one end 4 and count 2.
    // In an object a key and its value take separate slots but count as one.
    std::size_t at = doc_.slots_.size();
    push(kind, 0, 0);
    if (!t_.open()) return false;
    std::uint32_t count = 0;
    if (!t_.empty(close)) {
      for (bool more = true; more; ++count)
        if ((kind == Document::Object && !string(true)) || !value() || !t_.next(close, more)) return false;
    }
    doc_.slots_[at] = {std::uint32_t(doc_.slots_.size()), count | std::uint32_t(kind) << Document::kKindShift};
    return true;
  }

  // A string points into the text unless it holds escapes; those are decoded into the side
  // buffer on a second look, which is rare enough not to matter.
  bool string(bool isKey) {
    // Called for its effect: it brings the cursor to the opening quote, which offset() then gives.
    t_.peek();
    std::size_t quote = t_.offset();
    bool escaped = false;
    if (!(isKey ? t_.key(nullptr, &escaped) : t_.string(nullptr, &escaped))) return false;
    if (!escaped) {
      // Reading a key also consumes its colon, so the closing quote is searched for backwards.
      // With no escapes inside, the nearest quote is the right one: for "ab" : 1 at offset 0 it is
      // at 3, giving start 1 and length 2.
      std::size_t close = doc_.text_->rfind('"', t_.offset() - 1);
      return push(Document::SourceString, std::uint32_t(quote + 1), std::uint32_t(close - quote - 1));
    }
    std::size_t after = t_.offset();
    std::string& decoded = *doc_.decoded_;
    std::size_t mark = decoded.size();
    t_.seek(quote);
    if (!t_.string(&decoded)) return false;
    // Back to where the first reading ended, which for a key is behind the colon that the second
    // reading did not consume.
    t_.seek(after);
    return push(Document::DecodedString, std::uint32_t(mark), std::uint32_t(decoded.size() - mark));
  }

  Document& doc_;
  Tokenizer t_;
};

Result<Document> parse(std::string text, Trailing trailing) {
  constexpr std::size_t kMaxText = Document::kLengthMask;
  if (text.size() > kMaxText) return Error(fmt::format("invalid JSON: text larger than {} bytes", kMaxText));
  Tokenizer check(text);
  if (!check.start() || !check.skip()) return check.error();
  if (trailing == Trailing::Reject && !check.finished())
    return Error(fmt::format("invalid JSON: data after the value at offset {}", check.offset()));

  Document doc;
  // The check has finished reading, so the text can be moved. Holding it by pointer keeps its
  // address when the Document itself is moved, which views into a short string stored in place
  // would not survive.
  doc.text_ = std::make_unique<std::string>(std::move(text));
  doc.decoded_ = std::make_unique<std::string>();
  doc.slots_.reserve(check.tokens());
  if (!TreeBuilder(doc).value()) return Error("invalid JSON");  // the same tokenizer accepted it above
  return doc;
}

Kind Node::kind() const {
  switch (doc_->slots_[at_].b >> Document::kKindShift) {
    case Document::Null: return Kind::Null;
    case Document::False: return Kind::False;
    case Document::True: return Kind::True;
    case Document::Number: return Kind::Number;
    case Document::Array: return Kind::Array;
    case Document::Object: return Kind::Object;
    default: return Kind::String;
  }
}

// Any other kind gives an empty view, so only kind() tells it from an empty string. The view
// points into the document's memory.
std::string_view Node::string() const {
  const Document::Slot& s = doc_->slots_[at_];
  auto kind = s.b >> Document::kKindShift;
  if (kind != Document::SourceString && kind != Document::DecodedString) return {};
  const std::string& from = kind == Document::SourceString ? *doc_->text_ : *doc_->decoded_;
  return std::string_view(from).substr(s.a, s.b & Document::kLengthMask);
}

std::string_view Node::number() const {
  const Document::Slot& s = doc_->slots_[at_];
  if (s.b >> Document::kKindShift != Document::Number) return {};
  return std::string_view(*doc_->text_).substr(s.a, s.b & Document::kLengthMask);
}

std::size_t Node::size() const { return isArray() || isObject() ? doc_->slots_[at_].b & Document::kLengthMask : 0; }

// A scalar fills one slot; a container gives its stored end, which erasing does not change.
std::uint32_t Node::next() const { return isArray() || isObject() ? doc_->slots_[at_].a : at_ + 1; }

Node::Iterator Node::begin() const {
  return isArray() || isObject() ? Iterator(doc_, at_ + 1, next(), isObject()) : end();
}

Node::Iterator Node::end() const { return Iterator(doc_, next(), next(), isObject()); }

// The container must have an element left, since nothing here checks for an empty range.
Node Node::front() const { return (*begin()).value; }

std::optional<Node> Node::find(std::string_view key) const {
  std::optional<Node> found;
  if (!isObject()) return found;
  for (Member m : *this)
    if (m.key.string() == key) found = m.value;
  return found;
}

// In an object the iterator stands on the key and the value is the next slot; in an array key and
// value are the same node.
Node::Member Node::Iterator::operator*() const {
  Node here(doc_, at_);
  return object_ ? Member{here, Node(doc_, at_ + 1)} : Member{here, here};
}

Node::Iterator::Iterator(const Document* doc, std::uint32_t at, std::uint32_t end, bool object)
    : doc_(doc), at_(at), end_(end), object_(object) {
  skipErased();
}

// An object's mark is on the key slot, yet the step goes by the value, whose contents may span
// many slots.
void Node::Iterator::skipErased() {
  while (at_ < end_ && doc_->erased(at_)) at_ = Node(doc_, object_ ? at_ + 1 : at_).next();
}

Node::Iterator& Node::Iterator::operator++() {
  at_ = Node(doc_, object_ ? at_ + 1 : at_).next();
  skipErased();
  return *this;
}

// `at` must be an element not yet erased, as the iterators yield: a second erase would lower the
// count again, and below zero it would borrow from the kind bits. The marks are allocated at the
// first erase.
void Document::erase(Node container, std::uint32_t at) {
  if (erased_.empty()) erased_.resize(slots_.size());
  erased_[at] = true;
  --slots_[container.at_].b;  // the count sits in the low bits
}

// Every duplicate goes, or find() would turn up an earlier one. Erasing during the loop is sound
// because the iterator's slot and the container's end stay where they are.
bool Document::eraseMember(Node object, std::string_view key) {
  if (object.doc_ != this || !object.isObject()) return false;
  bool any = false;
  for (Node::Iterator it = object.begin(); it != object.end(); ++it)
    if ((*it).key.string() == key) {
      erase(object, it.at_);
      any = true;
    }
  return any;
}

// From [1,2,3], dropping 2 returns 1 and leaves a size of 2 with all slots in place. An array of
// another document is refused with 0.
std::size_t Document::eraseElements(Node array, const std::function<bool(Node)>& drop) {
  if (array.doc_ != this || !array.isArray()) return 0;
  std::size_t n = 0;
  for (Node::Iterator it = array.begin(); it != array.end(); ++it)
    if (drop((*it).value)) {
      erase(array, it.at_);
      ++n;
    }
  return n;
}

}  // namespace bc::json

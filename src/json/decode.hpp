#pragma once
// Decoding records from JSON text without building a tree: each record type has a table of
// its fields, and the decoder walks the text once, checking all of it and keeping only the
// members a table names.
//
// Members are matched one at a time, in document order: a key equal to a field's name sets
// that field; a key that equals no field's name but one without regard to ASCII letter case
// sets that one; a later member that sets the same field wins. Unknown members are checked
// and passed over. A null value leaves its field as it was. A value of another JSON type than
// the field's is an error (the first one is reported), but only once the whole text is known
// to be well-formed: a syntax error wins over a type error.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.hpp"
#include "base/error.hpp"
#include "json/document.hpp"
#include "json/tokenizer.hpp"

namespace bc::json {

class Decoder;

template <class T>
struct Field {
  std::string_view name;
  void (*read)(Decoder& d, T& record);
};

// The field table of a record type T: an overload `std::span<const Field<T>> fieldsOf(T*)`
// found by argument-dependent lookup. `field<&T::Member>("key")` makes one entry.
template <auto Member>
struct MemberOf;
template <class T, class M, M T::*P>
struct MemberOf<P> {
  using Record = T;
};

class Decoder {
 public:
  explicit Decoder(std::string_view text) : t_(text) {}

  // The value at the cursor into `out`.
  void read(std::string& out);
  void read(bool& out);
  void read(std::int64_t& out);
  // A record, by its field table; members it has already are kept unless the text sets them.
  template <class T>
  void read(T& out) {
    readRecord(out, fieldsOf(&out));
  }
  // A list: null leaves it absent; a null element is an empty text or an empty record.
  template <class T>
  void read(std::optional<std::vector<T>>& out);

  // An object of arbitrary keys: `onMember(key)` must read or skip the member's value. Null
  // calls nothing; another type is an error.
  template <class F>
  void readMembers(std::string_view what, F onMember);

  void skip();

  // For a reader that takes a member of whatever type it is: the kind of the value at the cursor,
  // by its first byte (a malformed value is found when it is read or skipped); a number's text
  // as written; an array's elements, `onElement()` reading or skipping each (null calls nothing,
  // another type is an error); and the cursor's offset in the text, at the start of the value
  // once peek() has passed the white space before it, and just past a value read.
  Kind peek();
  std::optional<std::string_view> number();
  template <class F>
  void readElements(std::string_view what, F onElement);
  std::size_t offset() const { return t_.offset(); }

  // The whole text, read by `readValue()` with the calls above.
  template <class F>
  Result<void> decodeWith(F readValue, Trailing trailing = Trailing::Reject) {
    if (begin()) readValue();
    return end(trailing);
  }

 private:
  template <class T>
  void readRecord(T& out, std::span<const Field<T>> fields);

  bool begin();
  Result<void> end(Trailing trailing);

  // A wrong JSON type: the value is checked and passed over, and the first one is reported.
  void mismatch(std::string_view want);
  void typeError(std::string_view got, std::string_view want);
  // The field a key sets: the one named exactly, else the first named without regard to case.
  template <class T>
  static const Field<T>* match(std::string_view key, std::span<const Field<T>> fields);
  // At `open` ('{' or '['), into the container; at null, past it; at another type, a mismatch.
  bool openContainer(char open, std::string_view what);

  Tokenizer t_;
  bool broken_ = false;  // a syntax error: the rest of the text is not read
  std::optional<Error> typeError_;
  std::string_view field_;  // the member being read, for messages
};

template <auto Member>
constexpr Field<typename MemberOf<Member>::Record> field(std::string_view name) {
  return {name, [](Decoder& d, typename MemberOf<Member>::Record& r) { d.read(r.*Member); }};
}

// Decodes a whole text into `out` by its field table.
template <class T>
Result<void> decode(std::string_view text, T& out, Trailing trailing = Trailing::Reject) {
  Decoder d(text);
  return d.decodeWith([&] { d.read(out); }, trailing);
}

template <class T>
const Field<T>* Decoder::match(std::string_view key, std::span<const Field<T>> fields) {
  const Field<T>* folded = nullptr;
  for (const Field<T>& f : fields) {
    if (f.name == key) return &f;
    if (!folded && ascii::equalFold(f.name, key)) folded = &f;
  }
  return folded;
}

template <class T>
void Decoder::readRecord(T& out, std::span<const Field<T>> fields) {
  readMembers("object", [&](std::string_view key) {
    const Field<T>* f = match(key, fields);
    if (!f) return skip();
    field_ = f->name;
    f->read(*this, out);
  });
}

template <class T>
void Decoder::read(std::optional<std::vector<T>>& out) {
  if (broken_) return;
  char c = t_.peek();
  if (c == 'n') return skip();
  if (c != '[') return mismatch("list");
  std::vector<T> items;
  const std::string_view field = field_;
  readElements("list", [&] {
    field_ = field;
    read(items.emplace_back());
  });
  if (!broken_) out = std::move(items);
}

template <class F>
void Decoder::readElements(std::string_view what, F onElement) {
  if (broken_ || !openContainer('[', what)) return;
  if (t_.empty(']')) return;
  for (bool more = true; more && !broken_;) {
    onElement();
    if (!broken_ && !t_.next(']', more)) broken_ = true;
  }
}

template <class F>
void Decoder::readMembers(std::string_view what, F onMember) {
  if (broken_ || !openContainer('{', what)) return;
  if (t_.empty('}')) return;
  std::string key;
  for (bool more = true; more && !broken_;) {
    key.clear();
    if (!t_.key(&key)) {
      broken_ = true;
      return;
    }
    onMember(std::string_view(key));
    if (!broken_ && !t_.next('}', more)) broken_ = true;
  }
}

}  // namespace bc::json

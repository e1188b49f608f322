// The store's signed record of an extension's files ("_metadata/verified_contents.json") and the
// pieces it is read with. Whatever the file, the reading never fails loudly, and a record it
// accepts holds 32-byte root hashes; base64url text decodes to no more than three bytes in four,
// a canonical path is its own canonical form, and every tree hash is 32 bytes.
#include "inventory/verified_contents.hpp"

#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using bc::fuzz::check;
  std::string_view input = bc::fuzz::text(data, size);
  if (auto hashes = bc::parseVerifiedContents(input, bc::webStorePublicKey()))
    for (const auto& [path, root] : hashes->rootHashes) check(root.size() == 32, "a root hash of another size", path);
  if (auto bytes = bc::decodeBase64Url(input))
    check(bytes->size() <= input.size() * 3 / 4 + 1, "more bytes than the text holds", input);
  std::string canonical = bc::canonicalPath(input);
  check(bc::canonicalPath(canonical) == canonical, "a canonical path that changes again", input);
  check(bc::treeHash(input).size() == 32, "a tree hash of another size", input);
  return 0;
}

#include "policy/policies_file.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "json/document.hpp"
#include "json/writer.hpp"
#include "platform/fs/files.hpp"

namespace bc {
namespace {

constexpr std::string_view kPolicies = "policies";
constexpr std::string_view kExtensionSettings = "ExtensionSettings";

// The file as a tree whose root is an object and whose "policies", when there is one, is too.
Result<json::Document> readPolicies(const std::string& text) {
  Result<json::Document> doc = json::parse(text);
  if (!doc) return doc.error();
  if (!doc->root().isObject()) return Error("not a JSON object");
  if (std::optional<json::Node> policies = doc->root().find(kPolicies); policies && !policies->isObject())
    return Error("its \"policies\" is not an object");
  return doc;
}

// The indented text the agent writes, limited to what it would read back.
json::Writer policiesWriter() { return std::move(json::Writer("  ").limit(platform::kMaxFileBytes)); }

// Writes `object` (none: an empty one) with the member `name` written by `own` in place of any
// of that name: the members in byte order of their names, a repeated name once with its last
// value, as the writer writes every object.
void writeWith(json::Writer& w, std::optional<json::Node> object, std::string_view name,
               const std::function<void(json::Writer&)>& own) {
  std::vector<std::pair<std::string_view, std::optional<json::Node>>> members;
  if (object)
    for (json::Node::Member m : *object)
      if (m.key.string() != name) members.emplace_back(m.key.string(), m.value);
  members.emplace_back(name, std::nullopt);
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  w.beginObject();
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;  // the last one wins
    w.key(members[i].first);
    if (members[i].second)
      w.value(*members[i].second);
    else
      own(w);
  }
  w.endObject();
}

}  // namespace

Result<std::string> policiesWithExtensionSettings(const std::optional<std::string>& current,
                                                  std::string_view settings) {
  Result<json::Document> own = json::parse(std::string(settings));
  if (!own) return own.error();
  std::optional<json::Document> doc;
  if (current) {
    Result<json::Document> read = readPolicies(*current);
    if (!read) return read.error();
    doc = std::move(*read);
  }
  std::optional<json::Node> root = doc ? std::optional(doc->root()) : std::nullopt;
  std::optional<json::Node> policies = root ? root->find(kPolicies) : std::nullopt;

  json::Writer w = policiesWriter();
  writeWith(w, root, kPolicies, [&](json::Writer& w) {
    writeWith(w, policies, kExtensionSettings, [&](json::Writer& w) { w.value(own->root()); });
  });
  return w.finish();
}

Result<std::optional<std::string>> policiesWithoutExtensionSettings(const std::string& current) {
  Result<json::Document> doc = readPolicies(current);
  if (!doc) return doc.error();
  json::Node root = doc->root();
  std::optional<json::Node> policies = root.find(kPolicies);
  if (!policies || !doc->eraseMember(*policies, kExtensionSettings)) return std::optional(current);

  bool othersLeft = policies->size() > 0;
  for (json::Node::Member m : root) othersLeft = othersLeft || m.key.string() != kPolicies;
  if (!othersLeft) return std::optional<std::string>();
  Result<std::string> text = policiesWriter().value(root).finish();
  if (!text) return text.error();
  return std::optional(std::move(*text));
}

}  // namespace bc

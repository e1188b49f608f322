/*
 * Checks the key of each request, then hands posted JSON to the store or answers with the policy
 * text. The key check runs before routing, so a refused request reaches neither a handler nor the
 * store. A store that throws ends in the exception handler as a 500. The logger runs last, when
 * the status is settled, which puts a report's extension lines ahead of its request line.
 */
#include "routes.hpp"

#include <fmt/format.h>

#include "summary.hpp"

namespace devserver {
namespace {

void answerJson(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Compares in time that does not depend on where the texts first differ.
bool sameKey(std::string_view given, std::string_view key) {
  // The loop indexes both texts by the key's length, so they must be equally long.
  if (given.size() != key.size()) return false;
  unsigned char diff = 0;
  // XOR leaves a non-zero value where two bytes differ ('a' ^ 'b' is 3), and OR keeps it to the
  // end, so there is no early exit.
  for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ key[i]);
  return diff == 0;
}

// A handler for a posted JSON object; anything else is answered 400.
httplib::Server::Handler jsonPost(std::function<void(const nlohmann::ordered_json&, const std::string&)> keep) {
  // With exceptions turned off, malformed text parses to a discarded value, which is no object; it
  // gets the same 400 as a valid array or number. If `keep` throws, the "ok" answer is not
  // reached.
  return [keep = std::move(keep)](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::ordered_json::parse(req.body, nullptr, false);
    if (!body.is_object()) return answerJson(res, 400, {{"error", "the body must be a JSON object"}});
    keep(body, req.body);
    answerJson(res, 200, {{"status", "ok"}});
  };
}

}  // namespace

void addRoutes(httplib::Server& server, Store& store, std::string key, std::function<void(std::string_view)> log) {
  server.set_pre_routing_handler([key = std::move(key)](const httplib::Request& req, httplib::Response& res) {
    // Unhandled lets routing go on; Handled sends the 401 as it stands.
    if (sameKey(req.get_header_value("X-API-Key"), key)) return httplib::Server::HandlerResponse::Unhandled;
    answerJson(res, 401, {{"error", "missing or wrong API key"}});
    return httplib::Server::HandlerResponse::Handled;
  });
  using Json = nlohmann::ordered_json;
  // Takes its own copy of `log`, which is moved away further down. Saving comes first, so a report
  // that could not be stored prints no extension lines.
  server.Post("/api/report", jsonPost([&store, log](const Json& r, const std::string& raw) {
                store.saveReport(r, raw);
                for (const std::string& line : extensionLines(r)) log(line);
              }));
  server.Post("/api/removed", jsonPost([&store](const Json& e, const std::string&) { store.appendRemoval(e); }));
  server.Post("/api/deregister", jsonPost([&store](const Json& g, const std::string&) { store.appendGoodbye(g); }));
  server.Get("/api/commands", [&store](const httplib::Request&, httplib::Response& res) {
    // Sent as read, without parsing: a malformed policy file reaches the agent unchanged.
    res.set_content(store.policy(), "application/json");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    answerJson(res, 500, {{"error", "the server could not store the request"}});
  });
  server.set_logger([log = std::move(log)](const httplib::Request& req, const httplib::Response& res) {
    log(fmt::format("{} {} {} {}", req.method, req.path, res.status, req.body.size()));
  });
}

}  // namespace devserver

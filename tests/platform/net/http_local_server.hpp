#pragma once
// A cpp-httplib server on 127.0.0.1 at a free port, serving in a thread for one test.
#include <thread>

#include <httplib.h>

namespace bc::test {

class LocalServer {
 public:
  LocalServer() : port_(server.bind_to_any_port("127.0.0.1")) {}
  ~LocalServer() { stop(); }
  // Call after the routes are set; connections made before wait in the listen queue.
  void start() {
    thread_ = std::thread([this] { server.listen_after_bind(); });
  }
  // Returns once every request under way has been answered and logged.
  void stop() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  httplib::Server server;

 private:
  int port_;
  std::thread thread_;
};

}  // namespace bc::test

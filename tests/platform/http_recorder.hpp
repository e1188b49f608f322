#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of both builds (POSIX sockets natively,
// Winsock under Wine) that keeps the raw bytes of every request: it reads the request line and
// headers, then a Content-Length body, records them, writes a canned reply, and then either
// closes (Answer) or holds the connection until the client gives up (Hold: a reply of "" is a
// server that never answers). It also serves as a recording proxy: a proxied request arrives
// with its absolute URL in the request line. One connection at a time, one request each.
#include <atomic>
#include <cctype>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32  // the only difference between the two builds: the socket calls' names
#include <winsock2.h>
#include <ws2tcpip.h>
namespace bc::test::sockets {
using Socket = SOCKET;
inline void closeSocket(Socket s) { closesocket(s); }
struct Library {
  Library() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  }
  ~Library() { WSACleanup(); }
};
}  // namespace bc::test::sockets
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
namespace bc::test::sockets {
using Socket = int;
inline void closeSocket(Socket s) { close(s); }
struct Library {};
}  // namespace bc::test::sockets
#endif

namespace bc::test {

class HttpRecorder {
 public:
  enum class Mode { Answer, Hold };

  // `address` is one of the loopback range (127.x.y.z).
  explicit HttpRecorder(std::string reply = answer(200, ""), Mode mode = Mode::Answer, std::string address = "127.0.0.1")
      : reply_(std::move(reply)), mode_(mode), address_(std::move(address)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = endpoint(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~HttpRecorder() {
    stop_ = true;
    // Wake the accept call with a connection of our own.
    sockets::Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = endpoint(port_);
    ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    thread_.join();
    sockets::closeSocket(s);
    sockets::closeSocket(listener_);
  }

  HttpRecorder(const HttpRecorder&) = delete;
  HttpRecorder& operator=(const HttpRecorder&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + std::string(path);
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // A whole reply with a Content-Length body.
  static std::string answer(int status, std::string_view body = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
  }

 private:
  sockaddr_in endpoint(int port) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(address_.c_str());
    a.sin_port = htons(static_cast<unsigned short>(port));
    return a;
  }

  void serve() {
    while (!stop_) {
      sockets::Socket c = ::accept(listener_, nullptr, nullptr);
      if (stop_) {
        sockets::closeSocket(c);
        break;
      }
      std::string request = readRequest(c);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      ::send(c, reply_.data(), static_cast<int>(reply_.size()), 0);
      if (mode_ == Mode::Hold) {
        char buf[256];
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
      }
      sockets::closeSocket(c);
    }
  }

  static std::string readRequest(sockets::Socket c) {
    std::string in;
    std::size_t end = std::string::npos, want = 0;
    char buf[4096];
    for (;;) {
      if (end == std::string::npos && (end = in.find("\r\n\r\n")) != std::string::npos) {
        end += 4;
        want = end + contentLength(in.substr(0, end));
      }
      if (end != std::string::npos && in.size() >= want) return in;
      int n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return in;
      in.append(buf, static_cast<std::size_t>(n));
    }
  }

  static std::size_t contentLength(std::string head) {
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::size_t at = head.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
  }

  sockets::Library library_;
  std::string reply_;
  Mode mode_;
  std::string address_;
  sockets::Socket listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace bc::test

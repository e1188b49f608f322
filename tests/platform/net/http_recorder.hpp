#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of both builds (POSIX sockets natively,
// Winsock under Wine) that keeps the raw bytes of every request: it reads the request line and
// headers, then a Content-Length body, records them, writes a canned reply, and then either
// closes (Answer) or holds the connection until the client gives up (Hold: a reply of "" is a
// server that never answers). Trickle writes the reply a byte at a time, kTricklePause apart,
// until the client gives up or the recorder ends. It also serves as a recording proxy: a proxied
// request arrives with its absolute URL in the request line. One connection at a time, one
// request each.
//
// No call of its thread blocks: the sockets are non-blocking and every wait is a short select()
// that looks at the stop flag between turns, so the destructor ends the thread at once even when
// the client neither reads nor closes (Wine's WinHTTP keeps a request's socket open after the
// request handle is closed).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ascii.hpp"

#ifdef _WIN32  // the only difference between the two builds: the socket calls' names
#include <winsock2.h>
#include <ws2tcpip.h>
namespace bc::test::sockets {
using Socket = SOCKET;
inline void closeSocket(Socket s) { closesocket(s); }
constexpr int kSendFlags = 0;
inline void makeNonBlocking(Socket s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}
inline bool wouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
inline void limitReceiveWait(Socket s, int seconds) {
  DWORD ms = static_cast<DWORD>(seconds) * 1000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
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
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
namespace bc::test::sockets {
using Socket = int;
inline void closeSocket(Socket s) { close(s); }
constexpr int kSendFlags = MSG_NOSIGNAL;  // a client that hangs up must not end the test process
inline void makeNonBlocking(Socket s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK); }
inline bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
inline void limitReceiveWait(Socket s, int seconds) {
  timeval limit{seconds, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}
struct Library {};
}  // namespace bc::test::sockets
#endif

namespace bc::test {

class HttpRecorder {
 public:
  enum class Mode { Answer, Hold, Trickle };
  static constexpr std::chrono::milliseconds kTricklePause{200};

  // `address` is one of the loopback range (127.x.y.z).
  explicit HttpRecorder(std::string reply = answer(200, ""), Mode mode = Mode::Answer,
                        std::string address = "127.0.0.1")
      : reply_(std::move(reply)), mode_(mode), address_(std::move(address)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = anyPortOfAddress();
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 8);
    sockets::makeNonBlocking(listener_);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~HttpRecorder() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();  // within one turn of its waits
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
  sockaddr_in anyPortOfAddress() const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(address_.c_str());
    return a;
  }

  void serve() {
    while (waitUntil(listener_, false)) {
      sockets::Socket c = ::accept(listener_, nullptr, nullptr);
      if (c == static_cast<sockets::Socket>(-1)) continue;  // the client gave up meanwhile
      sockets::makeNonBlocking(c);
      std::string request = readRequest(c);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      if (mode_ == Mode::Trickle)
        trickle(c);
      else
        sendAll(c, reply_);
      if (mode_ == Mode::Hold) {
        char buf[256];
        while (receive(c, buf, sizeof buf) > 0) {
        }
      }
      sockets::closeSocket(c);
    }
  }

  // Waits until `s` can be read (or accepted on), or written; false once the recorder stops.
  bool waitUntil(sockets::Socket s, bool writable) const {
    while (!stop_) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(s, &set);
      timeval turn{0, 20'000};
      int n = ::select(static_cast<int>(s) + 1, writable ? nullptr : &set, writable ? &set : nullptr, nullptr, &turn);
      if (n != 0) return !stop_;  // ready, or an error the call itself will report
    }
    return false;
  }

  // Like recv, but 0 or less (the client closed, an error, or the recorder stops) ends it.
  int receive(sockets::Socket c, char* buf, int size) const {
    for (;;) {
      if (!waitUntil(c, false)) return -1;
      int n = ::recv(c, buf, size, 0);
      if (n >= 0 || !sockets::wouldBlock()) return n;
    }
  }

  bool sendAll(sockets::Socket c, std::string_view bytes) const {
    while (!bytes.empty()) {
      if (!waitUntil(c, true)) return false;
      int n =
          ::send(c, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), sockets::kSendFlags);
      if (n < 0 && sockets::wouldBlock()) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void trickle(sockets::Socket c) {
    for (char byte : reply_) {
      if (!sendAll(c, std::string_view(&byte, 1))) return;
      std::unique_lock lock(mu_);
      if (wake_.wait_for(lock, kTricklePause, [this] { return stop_.load(); })) return;
    }
  }

  std::string readRequest(sockets::Socket c) const {
    std::string in;
    std::size_t end = std::string::npos, want = 0;
    char buf[4096];
    for (;;) {
      if (end == std::string::npos && (end = in.find("\r\n\r\n")) != std::string::npos) {
        end += 4;
        want = end + contentLength(in.substr(0, end));
      }
      if (end != std::string::npos && in.size() >= want) return in;
      int n = receive(c, buf, sizeof buf);
      if (n <= 0) return in;
      in.append(buf, static_cast<std::size_t>(n));
    }
  }

  static std::size_t contentLength(std::string head) {
    head = ascii::lowerCopy(head);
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
  std::condition_variable wake_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace bc::test

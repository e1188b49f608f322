#pragma once
// Errors are values: a message, optionally a wrapped cause that stays reachable,
// and a kind so callers can tell a time-out or a missing file from other failures.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace bc {

// Refused: the peer answered that it will never take this request as it is (an HTTP 4xx saying
// the request itself is bad: 400, 411, 413, 414, 415, 422, 431), so sending it again is of no use.
enum class ErrorKind { Other, NotFound, Timeout, Refused };

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other) : message_(std::move(message)), kind_(kind) {}

  // "prefix: cause" keeping the cause reachable (the %w wrapping).
  static Error wrap(std::string prefix, Error cause) {
    Error e(prefix + cause.message(), cause.kind());
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain.
  const Error& root() const { return cause_ ? cause_->root() : *this; }

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

// A value or an error. `Result<void>` is "nothing or an error".
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}

  bool ok() const { return !e_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *e_; }

 private:
  std::optional<Error> e_;
};

}  // namespace bc

// Errors as values. Every platform call that can fail answers a Status or a Result<T>; nothing
// throws across the platform boundary (backends are driven from C callbacks).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zestrel::platform {

enum class ErrorKind {
  Failed,          // the operating system or the window system refused
  NotFound,        // no window / tray / device with that identity
  NotImplemented,  // this backend does not offer the operation (yet)
  Unavailable,     // the facility is missing on this system (no extension, no display, ...)
};

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string message;
};

inline Error failed(std::string message) { return {ErrorKind::Failed, std::move(message)}; }
inline Error not_found(std::string message) { return {ErrorKind::NotFound, std::move(message)}; }
inline Error unavailable(std::string message) { return {ErrorKind::Unavailable, std::move(message)}; }
inline Error not_implemented(std::string what) {
  return {ErrorKind::NotImplemented, what + " is not implemented by this backend"};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  // std::addressof: a value type may overload unary & (COM smart pointers do).
  T* operator->() { return std::addressof(value()); }
  const T* operator->() const { return std::addressof(value()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Result without a value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}
  static Status success() { return {}; }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// For steps whose failure the caller deliberately ignores (window operations after start-up).
inline void ignore(const Status&) {}
template <class T>
inline void ignore(const Result<T>&) {}

}  // namespace zestrel::platform

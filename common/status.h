// How code says that something failed: a Status, or a Result<T> that
// holds either a T or the Status of its failure. A failure carries the
// text to show the user, without the tool's "abrlayers: " prefix (the
// session adds it); the text may be empty when there is nothing more to
// say than that it failed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

// Debug and sanitizer builds stop at a fault of the caller's that others
// carry on from (a Result made from a success).
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
#define ABR_CHECKED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ABR_CHECKED_BUILD 1
#endif
#endif

namespace abrlayers {

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  static Status failure(std::string message) {
    Status s;
    s.failed_ = true;
    s.message_ = std::move(message);
    return s;
  }

  bool ok() const { return !failed_; }
  // What went wrong; empty for a success.
  const std::string &message() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

// Either a T, or the failure that left none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  // A failure. A success given here is a fault of the caller's: checked
  // builds stop there, others take it as a failure that says so.
  Result(Status failure) : status_(failure.ok() ? success_as_failure() : std::move(failure)) {}

  bool ok() const { return value_.has_value(); }
  const Status &status() const { return status_; }
  const std::string &message() const { return status_.message(); }

  // Only when ok().
  T &value() { return *value_; }
  const T &value() const { return *value_; }
  T *operator->() { return &*value_; }
  const T *operator->() const { return &*value_; }
  T &operator*() { return *value_; }
  const T &operator*() const { return *value_; }

 private:
  static Status success_as_failure() {
#ifdef ABR_CHECKED_BUILD
    std::fputs("abrlayers: internal error: a Result made from a successful Status\n", stderr);
    std::abort();
#endif
    return Status::failure("internal error: a success was given as a failure");
  }

  std::optional<T> value_;
  Status status_;
};

}  // namespace abrlayers

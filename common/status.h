// How tool code says that something failed: a Status, or a Result<T> that
// holds either a T or the Status of its failure. A failure carries the
// text to show the user, without the tool's "abrlayers: " prefix (the
// session adds it); the text may be empty when there is nothing more to
// say than that it failed.
#pragma once

#include <optional>
#include <string>
#include <utility>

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
  // A failure (a success given here is taken as a failure without text).
  Result(Status failure) : status_(failure.ok() ? Status::failure("") : std::move(failure)) {}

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
  std::optional<T> value_;
  Status status_;
};

}  // namespace abrlayers

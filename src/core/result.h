// What an operation that can fail gives back: success, or the reason it
// failed in words for the user. Neither can be dropped unread by accident.
// Exceptions keep meaning "programming error"; a failure the user is to hear
// about comes back as one of these.
#pragma once

#include <optional>
#include <string>
#include <utility>

// Success or a failure with its reason, for an operation that gives back no
// value.
class [[nodiscard]] Outcome {
 public:
  Outcome() = default;
  static Outcome failure(std::string reason) {
    Outcome out;
    out.reason_ = std::move(reason);
    return out;
  }
  bool ok() const { return !reason_; }
  explicit operator bool() const { return ok(); }
  // Why it failed; "" on success.
  const std::string& reason() const {
    static const std::string none;
    return reason_ ? *reason_ : none;
  }

 private:
  std::optional<std::string> reason_;
};

// A value, or a failure with its reason.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Outcome failed) : failed_(std::move(failed)) {}
  bool ok() const { return failed_.ok(); }
  explicit operator bool() const { return ok(); }
  const std::string& reason() const { return failed_.reason(); }
  // The value; only for a result that is ok.
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }

 private:
  std::optional<T> value_;
  Outcome failed_;
};

#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace base {

// A failure as a value: its text and, when it wraps a cause, that cause (still inspectable).
// A wrapping error's text is the caller's text followed by the cause's text.
class Error {
 public:
  Error() = default;
  explicit Error(std::string text, int code = 0) : text_(std::move(text)), code_(code) {}

  // The caller's text, then the cause's text ("open settings: " + "permission denied").
  static Error wrap(std::string callerText, Error cause);

  const std::string& text() const { return text_; }
  // The system error code this error was made from (errno here), 0 when none.
  int code() const { return code_; }
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain (this one when nothing is wrapped).
  const Error& root() const;
  // True when this error or any cause carries the code.
  bool hasCode(int code) const;

 private:
  std::string text_;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, int code = 0) {
  return std::unexpected(Error(std::move(text), code));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}
inline std::unexpected<Error> failWrap(std::string callerText, Error cause) {
  return std::unexpected(Error::wrap(std::move(callerText), std::move(cause)));
}

// An error for a system error number, with the system's text for it.
Error systemError(int code);
// "op path: system text", the usual shape of a failed file operation.
Error pathError(const std::string& op, const std::string& path, int code);

}  // namespace base

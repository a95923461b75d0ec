/*
 * Errors form a chain through shared pointers to their causes, and lookups walk that chain from
 * the outermost error inwards.
 */
#include "base/error.h"

#include <system_error>

namespace base {

Error Error::wrap(std::string callerText, Error cause) {
  // The wrapper's own code stays 0, so the cause's code is reached through root() or hasCode().
  // The text must be copied here, before the cause is moved from.
  Error e(std::move(callerText) + cause.text(), 0);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

const Error& Error::root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

bool Error::hasCode(int code) const {
  for (const Error* e = this; e; e = e->cause_.get()) {
    if (e->code_ == code) return true;
  }
  return false;
}

Error systemError(int code) {
  // The C library's text for the errno value (strerror's, thread-safe).
  return Error(std::generic_category().message(code), code);
}

Error pathError(const std::string& op, const std::string& path, int code) {
  return Error::wrap(op + " " + path + ": ", systemError(code));
}

}  // namespace base

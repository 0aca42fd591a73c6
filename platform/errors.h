// The general error types. Every layer reports a failure it cannot return as a
// value by throwing one of these, carrying the user-visible message text
// exactly; the GUI shows what() unchanged in one message box.
#pragma once

#include <stdexcept>
#include <string>

namespace bp {

// Base of every error the program raises on purpose.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// A database-level failure such as a key violation.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// An operation that is not allowed in the object's current state.
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

// A value that cannot be converted to the requested type.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace bp

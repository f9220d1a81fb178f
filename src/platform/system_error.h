#pragma once

// The error type of the camera service and of the Linux layers under it: a
// failed system call, with its errno in the text.

#include <stdexcept>
#include <string>

namespace Platform {

class SystemError : public std::runtime_error {
 public:
  // "<message>  errno = 0x<hex> (<strerror>)"; without a message the text
  // starts at "errno = 0x". `error` is the errno value to report.
  SystemError(const std::string& message, int error);
  // The calling thread's current errno.
  explicit SystemError(const std::string& message);

  int Error() const { return m_error; }

 private:
  int m_error;
};

// The text SystemError builds, for callers that print rather than throw.
std::string SystemErrorText(const std::string& message, int error);

}  // namespace Platform

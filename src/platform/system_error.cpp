/*
 * Builds the text for a failed system call and the exception that carries it, so that thrown and
 * printed errors read alike: message "open" with error 2 gives "open  errno = 0x2 (No such file or
 * directory)".
 */
#include "platform/system_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Platform {

std::string SystemErrorText(const std::string& message, int error) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(error));
  // strerror_r of glibc may return a static text instead of filling the buffer.
  char buffer[256] = {};
  const char* description = strerror_r(error, buffer, sizeof buffer);
  std::string text = message.empty() ? std::string() : message + "  ";
  text += "errno = 0x";
  text += hex;
  text += " (";
  text += description;
  text += ")";
  return text;
}

SystemError::SystemError(const std::string& message, int error)
    : std::runtime_error(SystemErrorText(message, error)), m_error(error) {}

// errno is read as an argument, before SystemErrorText runs, so the formatting cannot change the
// value reported.
SystemError::SystemError(const std::string& message) : SystemError(message, errno) {}

}  // namespace Platform

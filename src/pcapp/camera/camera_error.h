#pragma once

// The one error of the camera link. Its text is "Camera error." in the plain
// form, or "Camera error: " followed by what went wrong.

#include <exception>
#include <string>

class CameraError : public std::exception {
 public:
  // "Camera error.": the camera or the service refused a command, or the
  // connection to the service broke.
  CameraError();
  // "Camera error: <text>".
  explicit CameraError(const std::string& text);

  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  std::string m_what;
};

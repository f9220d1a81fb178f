#pragma once

#include <stdexcept>
#include <string>

namespace LFE {

// The engine's one exception. Its text is always one of the catalogue's
// fixed texts (lfe/foundation/messages.h); what() and Message() return it.
// An error raised inside a pool task reaches the waiting caller as a plain
// standard exception with the same text, not as a LightfieldException.
class LightfieldException : public std::runtime_error {
 public:
  explicit LightfieldException(const std::string& message);
  LightfieldException(const LightfieldException&) = default;
  LightfieldException& operator=(const LightfieldException&) = default;
  ~LightfieldException() override;

  std::string Message() const { return m_message; }

 private:
  std::string m_message;
};

// Raises a LightfieldException with a catalogue text.
[[noreturn]] void Throw(const char* message);

}  // namespace LFE

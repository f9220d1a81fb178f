/*
 * Stores the text twice, in std::runtime_error for what() and in m_message for Message().
 */
#include "lfe/foundation/exception.h"

namespace LFE {

LightfieldException::LightfieldException(const std::string& message)
    : std::runtime_error(message), m_message(message) {}

LightfieldException::~LightfieldException() = default;

void Throw(const char* message) { throw LightfieldException(message); }

}  // namespace LFE

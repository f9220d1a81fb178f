/*
 * Builds the text behind what(): the base constructor puts "LfpError: " in front of the given text
 * once, and the derived classes pass their text on unprefixed, adding just a type to catch.
 */
#include "lfe/lfp/lfp_error.h"

namespace LFEIO {

LfpError::LfpError() : m_message("LfpError") {}
LfpError::LfpError(const std::string& text) : m_message("LfpError: " + text) {}
LfpError::~LfpError() = default;
const char* LfpError::what() const noexcept { return m_message.c_str(); }

LfpHeaderError::LfpHeaderError(const std::string& text) : LfpError(text) {}
LfpHeaderError::~LfpHeaderError() = default;

LfpChunkError::LfpChunkError() = default;
LfpChunkError::LfpChunkError(const std::string& text) : LfpError(text) {}
LfpChunkError::~LfpChunkError() = default;

LfpCommitError::LfpCommitError(const std::string& text) : LfpError(text) {}
LfpCommitError::~LfpCommitError() = default;

}  // namespace LFEIO

#pragma once

// Writing a JSON value tree as text. The text does not depend on the
// process locale: numbers always use '.'.

#include <cstdint>
#include <cstdio>

#include "lfe/foundation/json_value.h"

namespace LFE::JsonLib {

struct JsonOutputOptions {
  // 0: everything on one line; 1: one tab per level; n: n blanks per level.
  std::uint8_t indentation = 0;
  // The deepest container level that may be written; the top level is 0.
  std::uint16_t maxDepth = 25;
  std::uint8_t addNewline = 0;                // end the output with "\n"
  std::uint8_t addSpaceAfterColon = 0;        // ": " instead of ":" after a key
  std::uint8_t indentSingleMemberValues = 0;  // break a one-entry container as well
  std::uint8_t escapeForwardSlashes = 0;      // write '/' as "\/"
};

// Writes `value` (scalar or container) starting at nesting `level` through
// `output`. Reals are written in fixed notation with 30 decimals, trailing
// zeros trimmed down to one decimal (3 -> "3.0"); an infinity is written as
// 1e999 or -1e999, which reads back as the same infinity. Strings: control
// bytes and multi-byte sequences as \u escapes; a character beyond U+FFFF is
// RangeError. A container beyond maxDepth is RangeError. Output stops at the
// first failure, whose code is returned; what the callback already took stays.
// ArgError without value, callback or options.
JsonResultCode JsonWrite(const JsonValue* value, JsonOutputCallback output, void* state,
                         const JsonOutputOptions* options, std::uint32_t level);

// Entry points at level 0; `options` may be null for the defaults (the file
// forms then end the text with a line break). Each writes "\n" after the
// value when addNewline is set.
JsonResultCode JsonWriteCallback(const JsonValue* value, JsonOutputCallback output, void* state,
                                 const JsonOutputOptions* options);
// Writes with fwrite and flushes when every write succeeded; IOError when a
// write does not complete.
JsonResultCode JsonWriteFile(const JsonValue* value, std::FILE* file, const JsonOutputOptions* options);
// Creates or truncates the file at `path` (text mode) and closes it again.
JsonResultCode JsonWriteFileNamed(const JsonValue* value, const char* path, const JsonOutputOptions* options);
// Appends the text to `buffer`, keeping a zero byte after it (not counted).
JsonResultCode JsonWriteBuffer(const JsonValue* value, JsonBuffer* buffer, const JsonOutputOptions* options);

}  // namespace LFE::JsonLib

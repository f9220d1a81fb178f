#pragma once

// Reading JSON text into a value tree. JsonParser is a push parser fed one
// byte at a time: a table-driven state machine over 32 character classes and
// 36 states that reports events to a callback. JsonParse drives it from an
// input callback and builds the tree.
//
// The grammar departs from strict JSON where the engine's texts need it: the
// top-level value must be an object or an array; a number starting with 0
// takes no exponent (0e5 is refused); a point may end a number or precede its
// exponent directly (1. and 1.e5 are reals); unpaired UTF-16 surrogates in
// \u escapes are refused; integers are stored in 32 bits, saturating beyond
// that range; block comments /* */ may be allowed; bytes from 0x80 up inside
// strings pass through unchecked. Numbers are read the same way whatever the
// process locale is.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lfe/foundation/json_value.h"

namespace LFE::JsonLib {

// The parser's own error codes (JsonParse maps them to JsonResultCode).
enum JsonParserError : std::uint8_t {
  kJsonParserErrorNone = 0,
  kJsonParserErrorInvalidChar = 1,
  kJsonParserErrorInvalidKeyword = 2,
  kJsonParserErrorInvalidEscapeSequence = 3,
  kJsonParserErrorInvalidUnicodeSequence = 4,
  kJsonParserErrorInvalidNumber = 5,
  kJsonParserErrorNestingDepthReached = 6,
  kJsonParserErrorUnbalancedCollection = 7,
  kJsonParserErrorExpectedKey = 8,
  kJsonParserErrorExpectedColon = 9,
  kJsonParserErrorOutOfMemory = 10,
};

// Events reported to the parser's callback.
enum JsonEventType : std::uint8_t {
  kJsonEventNone = 0,
  kJsonEventArrayBegin = 1,
  kJsonEventArrayEnd = 2,
  kJsonEventObjectBegin = 3,
  kJsonEventObjectEnd = 4,
  kJsonEventInteger = 5,
  kJsonEventReal = 6,
  kJsonEventNull = 7,
  kJsonEventTrue = 8,
  kJsonEventFalse = 9,
  kJsonEventString = 10,
  kJsonEventKey = 11,
};

// The value of an event: integer events fill `integer`, real events `real`
// (or `text` when reals are handed over as text), string and key events
// `text` (not zero-terminated beyond `length`; may hold zero bytes).
struct JsonEventValue {
  std::int32_t integer;
  double real;
  const char* text;
  std::size_t length;
};

// Returns non-zero to continue; zero stops the parser at the current byte.
using JsonParserCallback = int (*)(void* context, int type, const JsonEventValue* value);

struct JsonParserConfig {
  JsonParserCallback callback = nullptr;
  void* callbackContext = nullptr;
  // The most containers open at once; 0 is taken as 1, negative is no limit.
  std::int32_t depth = 127;
  bool allowComments = false;
  // Hand reals to the callback as text instead of converting them.
  bool handleFloatsManually = false;
  // Used only when both are given; otherwise malloc and free.
  void* (*allocate)(std::size_t bytes) = nullptr;
  void (*release)(void* block) = nullptr;
};

struct JsonParser;

// A parser in its start state, or null when memory is short. `config` may be
// null for the defaults.
JsonParser* JsonParserCreate(const JsonParserConfig* config);
// Feeds one byte (0..255): 1 when accepted, 0 on error (JsonParserLastError
// tells why when a reason was set). Negative values are invalid characters.
int JsonParserFeed(JsonParser* parser, int byte);
// 1 when the text so far is a complete document (or holds no token at all),
// 0 otherwise (an unbalanced collection).
int JsonParserDone(JsonParser* parser);
int JsonParserLastError(const JsonParser* parser);
void JsonParserDestroy(JsonParser* parser);
// 1 when every byte is a blank, tab, line feed or carriage return (also for
// empty text), 0 for no text or any other byte.
int JsonIsWhitespace(const char* text);

struct JsonParseOptions {
  std::uint16_t maxDepth = 25;  // most containers open at once; 0 allows one
  std::uint8_t allowComments = 0;
};

// Position and counts of a parse. Fill it before the call (line 1 and the
// rest 0 for a fresh count): JsonParse counts on from those values. After a
// syntax error, length counts the bytes fed including the offending one, line
// its line and col the bytes accepted on that line before it; errorCode is
// the result. A text that merely ends too early leaves errorCode unchanged.
// The counts run in 64 bits and are stored saturated at the int32 range.
struct JsonParseInfo {
  std::int32_t line;
  std::int32_t col;
  std::int32_t length;
  std::int32_t errorCode;
  std::int32_t totalKeyCount;
  std::int32_t totalValueCount;
};

// Parses what `input` delivers into a tree whose root (an object or an
// array, count 0) the caller owns. On any failure `*root` is untouched and
// nothing stays allocated. Syntax errors are kJsonParse...; a text that ends
// early kJsonParseUnbalancedCollection; no value at all UnknownError; a
// comma after the root or a slash with comments off InternalError; a closing
// bracket after the root RangeError; memory AllocError; an input error that
// code. `options` and `info` may be null.
JsonResultCode JsonParse(JsonValue** root, JsonInputCallback input, void* state, const JsonParseOptions* options,
                         JsonParseInfo* info);

// Entry points. Text: ArgError without root or bytes, RangeError when the
// first byte is zero or the count is below 2.
JsonResultCode JsonParseText(JsonValue** root, const char* bytes, std::size_t count, const JsonParseOptions* options,
                             JsonParseInfo* info);
// The used bytes of a buffer: ArgError without root, buffer, memory or data.
JsonResultCode JsonParseBuffer(JsonValue** root, const JsonBuffer* buffer, const JsonParseOptions* options,
                               JsonParseInfo* info);
JsonResultCode JsonParseFile(JsonValue** root, std::FILE* file, const JsonParseOptions* options, JsonParseInfo* info);
// Opens `path` for reading (IOError when it cannot be opened) and closes it.
JsonResultCode JsonParseFileNamed(JsonValue** root, const char* path, const JsonParseOptions* options,
                                  JsonParseInfo* info);

// Input callbacks. The memory reader copies from its cursor and delivers 0
// bytes at the end; the file reader (state: a FILE*) reports end of input at
// end of file and IOError on a read error.
struct JsonMemoryReader {
  const char* begin;
  const char* cursor;
  const char* end;
};
JsonResultCode JsonMemoryRead(void* reader, char* destination, std::size_t* count);
JsonResultCode JsonFileRead(void* file, char* destination, std::size_t* count);

}  // namespace LFE::JsonLib

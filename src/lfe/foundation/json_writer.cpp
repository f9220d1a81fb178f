#include "lfe/foundation/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace LFE::JsonLib {
namespace {

JsonResultCode Put(JsonOutputCallback output, void* state, const char* bytes, std::size_t count) {
  return output(state, bytes, count);
}

template <std::size_t N>
JsonResultCode PutLiteral(JsonOutputCallback output, void* state, const char (&text)[N]) {
  return output(state, text, N - 1);
}

JsonResultCode WriteInteger(std::int32_t integer, JsonOutputCallback output, void* state) {
  char text[16];
  const auto [end, error] = std::to_chars(text, text + sizeof(text), integer);
  if (error != std::errc{} || end == text) return kJsonRangeError;
  return Put(output, state, text, static_cast<std::size_t>(end - text));
}

// Fixed notation with 30 decimals, then trailing zeros trimmed while at least
// one decimal stays: 2.5 -> "2.5", 3 -> "3.0", 1e-40 -> "0.0". std::to_chars
// ignores the process locale, so the point is always '.'.
JsonResultCode WriteDouble(double number, JsonOutputCallback output, void* state) {
  if (std::isinf(number)) {
    // No JSON form exists; this text parses back to the same infinity.
    return number < 0 ? PutLiteral(output, state, "-1e999") : PutLiteral(output, state, "1e999");
  }
  // Sign, 309 integer digits, the point and 30 decimals at most.
  char text[360];
  const auto [end, error] = std::to_chars(text, text + sizeof(text), number, std::chars_format::fixed, 30);
  if (error != std::errc{} || end == text) return kJsonRangeError;
  char* last = end;
  while (last - text >= 2 && last[-1] == '0' && last[-2] != '.') --last;
  return Put(output, state, text, static_cast<std::size_t>(last - text));
}

JsonResultCode WriteEscapedUnit(std::uint32_t value, JsonOutputCallback output, void* state) {
  static const char kHex[] = "0123456789abcdef";
  const char text[6] = {
      '\\', 'u', kHex[(value >> 12) & 0xF], kHex[(value >> 8) & 0xF], kHex[(value >> 4) & 0xF], kHex[value & 0xF]};
  return Put(output, state, text, sizeof(text));
}

// The escape of a single-byte unit, or null when the byte is written as is.
const char* ShortEscape(unsigned char byte, bool escapeForwardSlashes) {
  switch (byte) {
    case 0x08:
      return "\\b";
    case 0x09:
      return "\\t";
    case 0x0A:
      return "\\n";
    case 0x0C:
      return "\\f";
    case 0x0D:
      return "\\r";
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '/':
      return escapeForwardSlashes ? "\\/" : nullptr;
    default:
      return nullptr;
  }
}

// Writes runs of bytes that need no escape in one call each, so the callback
// sees few, large pieces.
JsonResultCode WriteString(const char* bytes, std::uint32_t length, bool escapeForwardSlashes,
                           JsonOutputCallback output, void* state) {
  if (output == nullptr) return kJsonArgError;
  if (bytes == nullptr || length == 0 || bytes[0] == 0) return PutLiteral(output, state, "\"\"");
  JsonResultCode code = PutLiteral(output, state, "\"");
  std::uint32_t runBegin = 0;
  std::uint32_t i = 0;
  auto flush = [&](std::uint32_t runEnd) {
    return runEnd > runBegin ? Put(output, state, bytes + runBegin, runEnd - runBegin) : kJsonOK;
  };
  while (code == kJsonOK && i < length && bytes[i] != 0) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte < 0xC0 && byte != '"' && byte != '\\' && (byte != '/' || !escapeForwardSlashes)) {
      ++i;
      continue;
    }
    const JsonUnit unit = JsonDecodeUnit(bytes, length, i);
    if (unit.size == 1) {
      const char* escape = ShortEscape(byte, escapeForwardSlashes);
      if (escape == nullptr && byte >= 0x20) {
        ++i;  // a lone lead byte is written unchanged
        continue;
      }
      code = flush(i);
      if (code == kJsonOK)
        code = escape != nullptr ? Put(output, state, escape, 2) : WriteEscapedUnit(byte, output, state);
    } else {
      code = flush(i);
      if (code == kJsonOK) code = unit.value > 0xFFFF ? kJsonRangeError : WriteEscapedUnit(unit.value, output, state);
    }
    i += unit.size;
    runBegin = i;
  }
  if (code == kJsonOK) code = flush(i);
  if (code == kJsonOK) code = PutLiteral(output, state, "\"");
  return code;
}

JsonResultCode WriteLineBreak(const JsonOutputOptions& options, std::uint32_t level, JsonOutputCallback output,
                              void* state) {
  JsonResultCode code = PutLiteral(output, state, "\n");
  const char fill = options.indentation == 1 ? '\t' : ' ';
  static constexpr std::size_t kChunk = 64;
  char chunk[kChunk];
  for (std::size_t i = 0; i < kChunk; ++i) chunk[i] = fill;
  std::size_t remaining = static_cast<std::size_t>(level) * options.indentation;
  while (code == kJsonOK && remaining > 0) {
    const std::size_t n = remaining < kChunk ? remaining : kChunk;
    code = Put(output, state, chunk, n);
    remaining -= n;
  }
  return code;
}

JsonResultCode WriteContainer(const JsonValue* value, JsonOutputCallback output, void* state,
                              const JsonOutputOptions* options, std::uint32_t level) {
  if (value == nullptr || output == nullptr || options == nullptr) return kJsonArgError;
  const JsonArray* array = JsonValueGetArray(value);
  const JsonObject* object = JsonValueGetObject(value);
  if (array == nullptr && object == nullptr) return kJsonTypeError;
  if (level > options->maxDepth) return kJsonRangeError;
  const std::uint32_t count = array != nullptr ? array->count : object->count;
  if (count == 0) return array != nullptr ? PutLiteral(output, state, "[]") : PutLiteral(output, state, "{}");

  const bool indenting = options->indentation != 0 && (count != 1 || options->indentSingleMemberValues != 0);
  JsonResultCode code = array != nullptr ? PutLiteral(output, state, "[") : PutLiteral(output, state, "{");
  if (code == kJsonOK && indenting) code = WriteLineBreak(*options, level + 1, output, state);
  for (std::uint32_t i = 0; i < count && code == kJsonOK; ++i) {
    const JsonValue* entry = nullptr;
    if (array != nullptr) {
      entry = array->slots[i];
    } else {
      const JsonObjectMember* member = object->members[i];
      const JsonString* key = member != nullptr ? member->key : nullptr;
      code = WriteString(JsonStringText(key), JsonStringLength(key), options->escapeForwardSlashes != 0, output, state);
      if (code == kJsonOK) {
        code = options->addSpaceAfterColon != 0 ? PutLiteral(output, state, ": ") : PutLiteral(output, state, ":");
      }
      entry = member != nullptr ? member->value : nullptr;
    }
    if (code != kJsonOK) break;
    code = entry != nullptr ? JsonWrite(entry, output, state, options, level + 1) : PutLiteral(output, state, "null");
    if (code == kJsonOK && i + 1 < count) {
      code = PutLiteral(output, state, ",");
      if (code == kJsonOK)
        code = indenting ? WriteLineBreak(*options, level + 1, output, state) : PutLiteral(output, state, " ");
    }
  }
  if (code == kJsonOK && indenting) code = WriteLineBreak(*options, level, output, state);
  if (code == kJsonOK) code = array != nullptr ? PutLiteral(output, state, "]") : PutLiteral(output, state, "}");
  return code;
}

JsonResultCode FileOutput(void* state, const char* bytes, std::size_t count) {
  if (state == nullptr) return kJsonArgError;
  return std::fwrite(bytes, 1, count, static_cast<std::FILE*>(state)) == count ? kJsonOK : kJsonIOError;
}

JsonOutputOptions FileDefaults() {
  JsonOutputOptions options;
  options.addNewline = 1;
  return options;
}

}  // namespace

JsonResultCode JsonWrite(const JsonValue* value, JsonOutputCallback output, void* state,
                         const JsonOutputOptions* options, std::uint32_t level) {
  if (value == nullptr || output == nullptr || value->type == nullptr) return kJsonArgError;
  switch (value->type->id) {
    case kJsonTypeUndefined:
    case kJsonTypeNull:
      return PutLiteral(output, state, "null");
    case kJsonTypeBool:
      return JsonValueGetBool(value) ? PutLiteral(output, state, "true") : PutLiteral(output, state, "false");
    case kJsonTypeInteger:
      return WriteInteger(JsonValueGetInteger(value), output, state);
    case kJsonTypeDouble:
      return WriteDouble(JsonValueGetDouble(value), output, state);
    case kJsonTypeString: {
      const JsonString* string = JsonValueGetString(value);
      const bool escapeSlashes = options != nullptr && options->escapeForwardSlashes != 0;
      return WriteString(JsonStringText(string), JsonStringLength(string), escapeSlashes, output, state);
    }
    case kJsonTypeArray:
    case kJsonTypeObject:
      return WriteContainer(value, output, state, options, level);
  }
  return kJsonNYIError;
}

JsonResultCode JsonWriteCallback(const JsonValue* value, JsonOutputCallback output, void* state,
                                 const JsonOutputOptions* options) {
  const JsonOutputOptions defaults;
  if (options == nullptr) options = &defaults;
  JsonResultCode code = JsonWrite(value, output, state, options, 0);
  if (code == kJsonOK && options->addNewline != 0) code = PutLiteral(output, state, "\n");
  return code;
}

JsonResultCode JsonWriteFile(const JsonValue* value, std::FILE* file, const JsonOutputOptions* options) {
  if (file == nullptr) return kJsonArgError;
  const JsonOutputOptions defaults = FileDefaults();
  if (options == nullptr) options = &defaults;
  JsonResultCode code = JsonWriteCallback(value, FileOutput, file, options);
  if (code == kJsonOK && std::fflush(file) != 0) code = kJsonIOError;
  return code;
}

JsonResultCode JsonWriteFileNamed(const JsonValue* value, const char* path, const JsonOutputOptions* options) {
  if (value == nullptr || path == nullptr) return kJsonArgError;
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return kJsonIOError;
  JsonResultCode code = JsonWriteFile(value, file, options);
  if (std::fclose(file) != 0 && code == kJsonOK) code = kJsonIOError;
  return code;
}

JsonResultCode JsonWriteBuffer(const JsonValue* value, JsonBuffer* buffer, const JsonOutputOptions* options) {
  if (buffer == nullptr) return kJsonArgError;
  JsonResultCode code = JsonWriteCallback(value, JsonBufferAppend, buffer, options);
  // JsonBufferAppend always leaves a zero byte behind the data; an untouched
  // buffer may still have no memory at all.
  if (code == kJsonOK && buffer->memory == nullptr) code = JsonBufferReserve(buffer, 1);
  return code;
}

}  // namespace LFE::JsonLib

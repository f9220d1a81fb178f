#include "lfe/foundation/json_writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace LFE::JsonLib {
namespace {

// What the writers append to: the pieces are gathered in a block and handed
// to the output callback in large ones (a call per brace, comma and blank
// would cost more than the writing), in order; whatever the writers append
// before an error of their own still reaches the output. The first failure
// of the output ends the writing.
class Sink {
 public:
  Sink(JsonOutputCallback output, void* state) : m_output(output), m_state(state) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  JsonResultCode Put(const char* bytes, std::size_t count) {
    if (count > sizeof(m_block) - m_used) {
      if (const JsonResultCode code = Flush(); code != kJsonOK) return code;
      if (count >= sizeof(m_block)) return m_output(m_state, bytes, count);
    }
    std::memcpy(m_block + m_used, bytes, count);
    m_used += count;
    return kJsonOK;
  }

  template <std::size_t N>
  JsonResultCode PutLiteral(const char (&text)[N]) {
    return Put(text, N - 1);
  }

  // Put for `count` bytes from where kReadable bytes may be read: for a
  // count up to kReadable, while the block has room for all of them, they
  // are copied as one piece of fixed size (a few vector moves instead of a
  // call) and only `count` kept.
  template <std::size_t kReadable>
  JsonResultCode PutFrom(const char* bytes, std::size_t count) {
    static_assert(kReadable < sizeof(m_block));
    if (count > kReadable || kReadable > sizeof(m_block) - m_used) return Put(bytes, count);
    std::memcpy(m_block + m_used, bytes, kReadable);
    m_used += count;
    return kJsonOK;
  }

  JsonResultCode Flush() {
    if (m_used == 0) return kJsonOK;
    const std::size_t count = m_used;
    m_used = 0;
    return m_output(m_state, m_block, count);
  }

  // Flushes and returns the first error: the writers' own, else the
  // output's.
  JsonResultCode Finish(JsonResultCode code) {
    const JsonResultCode flushed = Flush();
    return code != kJsonOK ? code : flushed;
  }

 private:
  JsonOutputCallback m_output;
  void* m_state;
  std::size_t m_used = 0;
  char m_block[4096];
};

JsonResultCode WriteInteger(std::int32_t integer, Sink& sink) {
  char text[16];
  const auto [end, error] = std::to_chars(text, text + sizeof(text), integer);
  if (error != std::errc{} || end == text) return kJsonRangeError;
  return sink.PutFrom<sizeof(text)>(text, static_cast<std::size_t>(end - text));
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The four digits of v (below 10^4) with leading zeros.
inline void PutFourDigits(std::uint32_t v, char* text) {
  std::memcpy(text, kDigitPairs + 2 * (v / 100), 2);
  std::memcpy(text + 2, kDigitPairs + 2 * (v % 100), 2);
}

// The fifteen digits of v (below 10^15) with leading zeros: one 64-bit
// division into a group of seven and one of eight, the rest in 32 bits.
void PutFifteenDigits(std::uint64_t v, char* text) {
  const auto upper = static_cast<std::uint32_t>(v / 100000000);  // seven digits
  const auto lower = static_cast<std::uint32_t>(v % 100000000);
  const std::uint32_t lastSix = upper % 1000000;
  text[0] = static_cast<char>('0' + upper / 1000000);
  std::memcpy(text + 1, kDigitPairs + 2 * (lastSix / 10000), 2);
  PutFourDigits(lastSix % 10000, text + 3);
  PutFourDigits(lower / 10000, text + 7);
  PutFourDigits(lower % 10000, text + 11);
}

// (high · 2^64 + low) / divisor and its remainder, for high below the
// divisor (so the quotient fits 64 bits): one hardware division where there
// is one, instead of the general 128-bit routine.
inline std::uint64_t DivideWords(std::uint64_t high, std::uint64_t low, std::uint64_t divisor,
                                 std::uint64_t* remainder) {
#if defined(__x86_64__)
  std::uint64_t quotient = 0;
  asm("divq %[d]" : "=a"(quotient), "=d"(*remainder) : "a"(low), "d"(high), [d] "rm"(divisor));
  return quotient;
#else
  const unsigned __int128 n = (static_cast<unsigned __int128>(high) << 64) | low;
  *remainder = static_cast<std::uint64_t>(n % divisor);
  return static_cast<std::uint64_t>(n / divisor);
#endif
}

// |number| with 30 decimals, rounded to nearest with ties to even on its
// exact binary value, as std::to_chars writes it in fixed notation, for the
// numbers whose scaled value fits 128 bits: m · 2^e with e from -150 to -30,
// that is every normal number below 2^23 that has a fraction down to about
// 1e-29. Returns the length written, 0 for a number it does not take.
std::size_t FixedThirtyDecimals(double number, char* text) {
  const auto bits = std::bit_cast<std::uint64_t>(number);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0 || biased == 0x7FF) return 0;  // zero, subnormal, infinite, NaN
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int e = biased - 1075;
  if (e > -30 || e < -150) return 0;
  // The whole part directly; the fraction f (below 2^53, over 2^k) scaled:
  // f · 10^30 / 2^k = f · 5^30 / 2^(k - 30), below 2^123. Rounding the
  // fraction alone rounds the whole number alike (whole · 10^30 is even).
  const int k = -e;
  std::uint64_t whole = k >= 53 ? 0 : m >> k;
  const std::uint64_t fraction = k >= 53 ? m : m & ((std::uint64_t{1} << k) - 1);
  constexpr std::uint64_t kFivePow15 = 30517578125ULL;
  const unsigned __int128 product = static_cast<unsigned __int128>(fraction) * kFivePow15 * kFivePow15;
  const int shift = k - 30;
  unsigned __int128 q = product;
  if (shift > 0) {
    q = product >> shift;
    const unsigned __int128 rest = product - (q << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  }
  // q is at most 10^30, which carries into the whole part.
  constexpr std::uint64_t kTenPow15 = 1000000000000000ULL;
  std::uint64_t low = 0;
  std::uint64_t high = DivideWords(static_cast<std::uint64_t>(q >> 64), static_cast<std::uint64_t>(q), kTenPow15, &low);
  if (high == kTenPow15) {
    ++whole;
    high = 0;
  }
  char* p = text;
  if ((bits >> 63) != 0) *p++ = '-';
  const auto [afterWhole, error] = std::to_chars(p, p + 20, whole);
  static_cast<void>(error);
  p = afterWhole;
  *p++ = '.';
  PutFifteenDigits(high, p);
  PutFifteenDigits(low, p + 15);
  return static_cast<std::size_t>(p + 30 - text);
}

// Fixed notation with 30 decimals, then trailing zeros trimmed while at least
// one decimal stays: 2.5 -> "2.5", 3 -> "3.0", 1e-40 -> "0.0". The point is
// always '.', whatever the process locale.
JsonResultCode WriteDouble(double number, Sink& sink) {
  if (std::isinf(number)) {
    // No JSON form exists; this text parses back to the same infinity.
    return number < 0 ? sink.PutLiteral("-1e999") : sink.PutLiteral("1e999");
  }
  // Sign, 309 integer digits, the point and 30 decimals at most.
  char text[360];
  char* end = text + FixedThirtyDecimals(number, text);
  if (end == text) {
    const auto [last, error] = std::to_chars(text, text + sizeof(text), number, std::chars_format::fixed, 30);
    if (error != std::errc{} || last == text) return kJsonRangeError;
    end = last;
  }
  char* last = end;
  while (last - text >= 2 && last[-1] == '0' && last[-2] != '.') --last;
  return sink.PutFrom<64>(text, static_cast<std::size_t>(last - text));
}

JsonResultCode WriteEscapedUnit(std::uint32_t value, Sink& sink) {
  static const char kHex[] = "0123456789abcdef";
  const char text[6] = {
      '\\', 'u', kHex[(value >> 12) & 0xF], kHex[(value >> 8) & 0xF], kHex[(value >> 4) & 0xF], kHex[value & 0xF]};
  return sink.Put(text, sizeof(text));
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

// Whether none of the eight bytes at `bytes` needs a look of its own: each is
// from 0x20 to 0xBF and none is '"', '\\' or (when they are escaped) '/'.
// The borrows of the word-wide tests may flag bytes above a true hit as
// well, never a word without one.
inline bool PlainWord(const char* bytes, bool escapeForwardSlashes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t x = 0;
  std::memcpy(&x, bytes, sizeof(x));
  const auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::uint64_t special = ((x - kOnes * 0x20) & ~x & kHighs)  // below 0x20
                          | (x & (x << 1) & kHighs)           // 0xC0 and above
                          | hasZero(x ^ (kOnes * '"')) | hasZero(x ^ (kOnes * '\\'));
  if (escapeForwardSlashes) special |= hasZero(x ^ (kOnes * '/'));
  return special == 0;
}

// Writes runs of bytes that need no escape in one call each, so the callback
// sees few, large pieces.
JsonResultCode WriteString(const char* bytes, std::uint32_t length, bool escapeForwardSlashes, Sink& sink) {
  if (bytes == nullptr || length == 0 || bytes[0] == 0) return sink.PutLiteral("\"\"");
  JsonResultCode code = sink.PutLiteral("\"");
  std::uint32_t runBegin = 0;
  std::uint32_t i = 0;
  auto flush = [&](std::uint32_t runEnd) {
    return runEnd > runBegin ? sink.Put(bytes + runBegin, runEnd - runBegin) : kJsonOK;
  };
  while (code == kJsonOK && i < length && bytes[i] != 0) {
    if (length - i >= 8 && PlainWord(bytes + i, escapeForwardSlashes)) {
      i += 8;
      continue;
    }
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
        code = escape != nullptr ? sink.Put(escape, 2) : WriteEscapedUnit(byte, sink);
    } else {
      code = flush(i);
      if (code == kJsonOK) code = unit.value > 0xFFFF ? kJsonRangeError : WriteEscapedUnit(unit.value, sink);
    }
    i += unit.size;
    runBegin = i;
  }
  if (code == kJsonOK) code = flush(i);
  if (code == kJsonOK) code = sink.PutLiteral("\"");
  return code;
}

// A line feed and the indentation of `level`, in as few pieces as the
// indentation allows (a line feed and 64 fill characters at most each).
JsonResultCode WriteLineBreak(const JsonOutputOptions& options, std::uint32_t level, Sink& sink) {
  static constexpr std::size_t kChunk = 64;
  static constexpr char kTabs[kChunk + 2] = "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
                                           "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  static constexpr char kBlanks[kChunk + 2] = "\n                                                                ";
  const char* line = options.indentation == 1 ? kTabs : kBlanks;
  std::size_t remaining = static_cast<std::size_t>(level) * options.indentation;
  std::size_t n = remaining < kChunk ? remaining : kChunk;
  JsonResultCode code = sink.PutFrom<kChunk + 1>(line, n + 1);
  remaining -= n;
  while (code == kJsonOK && remaining > 0) {
    n = remaining < kChunk ? remaining : kChunk;
    code = sink.Put(line + 1, n);
    remaining -= n;
  }
  return code;
}

JsonResultCode WriteValue(const JsonValue* value, Sink& sink, const JsonOutputOptions* options, std::uint32_t level);

// The nodes of a parsed tree lie wherever the heap put them, each entry a
// chain of two or three dependent loads (slot, node, its number or string):
// a container asks for its later entries ahead of writing them, a step of
// the chain at a time, so their misses overlap with the writing.
constexpr std::uint32_t kNodesAhead = 8;    // slots and members: their nodes
constexpr std::uint32_t kPayloadsAhead = 4;  // nodes fetched: what they refer to

void PrefetchPayload(const JsonValue* value) {
  if (value == nullptr || value->type == nullptr) return;
  switch (value->type->id) {
    case kJsonTypeDouble:
    case kJsonTypeString:
    case kJsonTypeArray:
    case kJsonTypeObject:
      if (value->payload.marker != nullptr) __builtin_prefetch(value->payload.marker);
      break;
    default:
      break;
  }
}

void PrefetchEntries(const JsonArray* array, const JsonObject* object, std::uint32_t i, std::uint32_t count) {
  if (array != nullptr) {
    if (i + kNodesAhead < count) __builtin_prefetch(array->elements[i + kNodesAhead]);
    if (i + kPayloadsAhead < count) PrefetchPayload(array->elements[i + kPayloadsAhead]);
    return;
  }
  if (i + kNodesAhead < count) __builtin_prefetch(object->members[i + kNodesAhead]);
  if (i + kPayloadsAhead < count) {
    if (const JsonObjectMember* member = object->members[i + kPayloadsAhead]; member != nullptr) {
      __builtin_prefetch(member->key);
      __builtin_prefetch(member->value);
    }
  }
  if (i + kPayloadsAhead / 2 < count) {
    if (const JsonObjectMember* member = object->members[i + kPayloadsAhead / 2]; member != nullptr) {
      PrefetchPayload(member->value);
    }
  }
}

JsonResultCode WriteContainer(const JsonValue* value, Sink& sink, const JsonOutputOptions* options,
                              std::uint32_t level) {
  if (value == nullptr || options == nullptr) return kJsonArgError;
  const JsonArray* array = JsonValueGetArray(value);
  const JsonObject* object = JsonValueGetObject(value);
  if (array == nullptr && object == nullptr) return kJsonTypeError;
  if (level > options->maxDepth) return kJsonRangeError;
  const std::uint32_t count = array != nullptr ? array->count : object->count;
  if (count == 0) return array != nullptr ? sink.PutLiteral("[]") : sink.PutLiteral("{}");

  const bool indenting = options->indentation != 0 && (count != 1 || options->indentSingleMemberValues != 0);
  JsonResultCode code = array != nullptr ? sink.PutLiteral("[") : sink.PutLiteral("{");
  if (code == kJsonOK && indenting) code = WriteLineBreak(*options, level + 1, sink);
  for (std::uint32_t i = 0; i < count && code == kJsonOK; ++i) {
    PrefetchEntries(array, object, i, count);
    const JsonValue* entry = nullptr;
    if (array != nullptr) {
      entry = array->elements[i];
    } else {
      const JsonObjectMember* member = object->members[i];
      const JsonString* key = member != nullptr ? member->key : nullptr;
      code = WriteString(JsonStringText(key), JsonStringLength(key), options->escapeForwardSlashes != 0, sink);
      if (code == kJsonOK) {
        code = options->addSpaceAfterColon != 0 ? sink.PutLiteral(": ") : sink.PutLiteral(":");
      }
      entry = member != nullptr ? member->value : nullptr;
    }
    if (code != kJsonOK) break;
    code = entry != nullptr ? WriteValue(entry, sink, options, level + 1) : sink.PutLiteral("null");
    if (code == kJsonOK && i + 1 < count) {
      code = sink.PutLiteral(",");
      if (code == kJsonOK)
        code = indenting ? WriteLineBreak(*options, level + 1, sink) : sink.PutLiteral(" ");
    }
  }
  if (code == kJsonOK && indenting) code = WriteLineBreak(*options, level, sink);
  if (code == kJsonOK) code = array != nullptr ? sink.PutLiteral("]") : sink.PutLiteral("}");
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

namespace {

JsonResultCode WriteValue(const JsonValue* value, Sink& sink, const JsonOutputOptions* options, std::uint32_t level) {
  if (value == nullptr || value->type == nullptr) return kJsonArgError;
  switch (value->type->id) {
    case kJsonTypeUndefined:
    case kJsonTypeNull:
      return sink.PutLiteral("null");
    case kJsonTypeBool:
      return JsonValueGetBool(value) ? sink.PutLiteral("true") : sink.PutLiteral("false");
    case kJsonTypeInteger:
      return WriteInteger(JsonValueGetInteger(value), sink);
    case kJsonTypeDouble:
      return WriteDouble(JsonValueGetDouble(value), sink);
    case kJsonTypeString: {
      const JsonString* string = JsonValueGetString(value);
      const bool escapeSlashes = options != nullptr && options->escapeForwardSlashes != 0;
      return WriteString(JsonStringText(string), JsonStringLength(string), escapeSlashes, sink);
    }
    case kJsonTypeArray:
    case kJsonTypeObject:
      return WriteContainer(value, sink, options, level);
  }
  return kJsonNYIError;
}

}  // namespace

JsonResultCode JsonWrite(const JsonValue* value, JsonOutputCallback output, void* state,
                         const JsonOutputOptions* options, std::uint32_t level) {
  if (value == nullptr || output == nullptr || value->type == nullptr) return kJsonArgError;
  Sink sink(output, state);
  return sink.Finish(WriteValue(value, sink, options, level));
}

JsonResultCode JsonWriteCallback(const JsonValue* value, JsonOutputCallback output, void* state,
                                 const JsonOutputOptions* options) {
  if (value == nullptr || output == nullptr || value->type == nullptr) return kJsonArgError;
  const JsonOutputOptions defaults;
  if (options == nullptr) options = &defaults;
  Sink sink(output, state);
  JsonResultCode code = WriteValue(value, sink, options, 0);
  if (code == kJsonOK && options->addNewline != 0) code = sink.PutLiteral("\n");
  return sink.Finish(code);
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

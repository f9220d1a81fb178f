/*
 * Parses JSON text with a table-driven state machine and builds a reference-counted value tree
 * from its events. A byte is classified, stored in a token buffer and looked up in a transition
 * table, whose entry is the next state or an action that emits an event, opens or closes a
 * container or decodes an escape. A stack of modes remembers what encloses the current position.
 * The tree builder receives the events through a callback and keeps its own stack of open
 * containers. JsonParse joins the two, reads input in blocks and counts positions; the text,
 * buffer and file entry points end in it.
 */
#include "lfe/foundation/json_parser.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace LFE::JsonLib {
namespace {

// Character classes.
enum : std::int8_t {
  // Negative, so it cannot serve as a column of the transition table: Feed refuses such a byte
  // before the lookup.
  kNoClass = -1,
  kSpace = 0,
  kWhite,
  kOpenBrace,
  kCloseBrace,
  kOpenBracket,
  kCloseBracket,
  kColon,
  kComma,
  kQuote,
  kBackslash,
  kSlash,
  kPlus,
  kMinus,
  kPoint,
  kZero,
  kDigit,
  // The twelve lower-case classes from here to kLowU must keep the order of the letter list in
  // BuildClasses, which numbers them as kLowA plus the position in that list: 'l' is at position 6
  // and so gets kLowL.
  kLowA,
  kLowB,
  kLowC,
  kLowD,
  kLowE,
  kLowF,
  kLowL,
  kLowN,
  kLowR,
  kLowS,
  kLowT,
  kLowU,
  kUpperABCDF,
  // Kept apart from the other capital hex digits because 'E' can also start an exponent.
  kUpperE,
  kOther,
  kStar,
  kClassCount
};

// States.
enum : std::int8_t {
  kStart = 0,
  kOk,
  kObject,
  kKey,
  kColonDue,
  kValue,
  kArray,
  kString,
  kEscape,
  kU1,
  kU2,
  kU3,
  kU4,
  // ErrorForState tests the states from here to kExponentDigits, and those from kT1 to kN3, as
  // ranges, so each group must stay contiguous.
  kMinusSeen,
  kZeroSeen,
  kInteger,
  kFraction,
  kExponent,
  kExponentSign,
  kExponentDigits,
  kT1,
  kT2,
  kT3,
  kF1,
  kF2,
  kF3,
  kF4,
  kN1,
  kN2,
  kN3,
  kCommentSlash,
  kComment,
  kCommentStar,
  kPointSeen,
  // A high surrogate has been decoded and its low half must follow at once: this state takes a
  // backslash, the next one a 'u', and then the four hex digits are read from kU1 again.
  kSurrogate,
  kSurrogateU,
  kStateCount
};

// Table entries below 0: an error, or an action.
enum : std::int8_t {
  kError = -1,
  kOpenObject = -2,
  kOpenArray = -3,
  kCloseEmptyObject = -4,
  kCloseObject = -5,
  kCloseArray = -6,
  kCommaAction = -7,
  kColonAction = -8,
  kStringBegin = -9,
  kStringEnd = -10,
  kEscapeAction = -11,
  kUnicodeCharacter = -12,
  kIntegerByMinus = -13,
  kIntegerByZero = -14,
  kIntegerByDigit = -15,
  kRealByPoint = -16,
  kRealByExponent = -17,
  kTrueBegin = -18,
  kFalseBegin = -19,
  kNullBegin = -20,
  kCommentBegin = -21,
  kCommentEnd = -22,
};

// Modes on the mode stack.
enum : std::int8_t { kModeArray = 1, kModeDone = 2, kModeKey = 3, kModeObject = 4 };

// Covers ASCII alone, so a byte from 0x80 up must be handled before it is used as an index.
struct ClassTable {
  std::int8_t of[128];
};

// The first loop gives every byte a default class and the sets then overwrite those the grammar
// names. Tab, line feed and carriage return start out without a class, so their set has to come
// after the loop.
constexpr ClassTable BuildClasses() {
  ClassTable table{};
  // Control bytes other than tab, line feed and carriage return have no class.
  for (int c = 0; c < 128; ++c) table.of[c] = c < 0x20 ? kNoClass : kOther;
  auto set = [&table](const char* bytes, std::int8_t byteClass) {
    for (const char* b = bytes; *b != 0; ++b) table.of[static_cast<unsigned char>(*b)] = byteClass;
  };
  set(" ", kSpace);
  set("\t\n\r", kWhite);
  set("{", kOpenBrace);
  set("}", kCloseBrace);
  set("[", kOpenBracket);
  set("]", kCloseBracket);
  set(":", kColon);
  set(",", kComma);
  set("\"", kQuote);
  set("\\", kBackslash);
  set("/", kSlash);
  set("+", kPlus);
  set("-", kMinus);
  set(".", kPoint);
  set("0", kZero);
  set("123456789", kDigit);
  const char lower[] = "abcdeflnrstu";
  for (int i = 0; i < 12; ++i) table.of[static_cast<unsigned char>(lower[i])] = static_cast<std::int8_t>(kLowA + i);
  set("ABCDF", kUpperABCDF);
  set("E", kUpperE);
  set("*", kStar);
  return table;
}

constexpr ClassTable kClasses = BuildClasses();

// One row per state and one column per character class. An entry from 0 up is the state to go to,
// kError refuses the byte, and the other negative values name an action for RunAction, which sets
// the next state itself.
struct TransitionTable {
  std::int8_t to[kStateCount][kClassCount];
};

// Every entry starts as kError, so a combination not listed below is a syntax error. Later calls
// overwrite earlier ones, which is why setAll has to come before the exceptions of its row.
constexpr TransitionTable BuildTransitions() {
  TransitionTable t{};
  for (auto& row : t.to) {
    for (auto& entry : row) entry = kError;
  }
  auto set = [&t](int state, std::initializer_list<int> classes, std::int8_t entry) {
    for (int c : classes) t.to[state][c] = entry;
  };
  auto setAll = [&t](int state, std::int8_t entry) {
    for (auto& e : t.to[state]) e = entry;
  };
  const std::initializer_list<int> blank = {kSpace, kWhite};
  const std::initializer_list<int> digits = {kZero, kDigit};
  const std::initializer_list<int> hex = {kZero, kDigit, kLowA, kLowB,       kLowC,
                                          kLowD, kLowE,  kLowF, kUpperABCDF, kUpperE};
  const std::initializer_list<int> exponent = {kLowE, kUpperE};

  set(kStart, blank, kStart);
  set(kStart, {kOpenBrace}, kOpenObject);
  set(kStart, {kOpenBracket}, kOpenArray);
  set(kStart, {kSlash}, kCommentBegin);

  set(kOk, blank, kOk);
  set(kOk, {kCloseBrace}, kCloseObject);
  set(kOk, {kCloseBracket}, kCloseArray);
  set(kOk, {kComma}, kCommaAction);
  set(kOk, {kSlash}, kCommentBegin);

  set(kObject, blank, kObject);
  set(kObject, {kCloseBrace}, kCloseEmptyObject);
  set(kObject, {kQuote}, kStringBegin);
  set(kObject, {kSlash}, kCommentBegin);

  set(kKey, blank, kKey);
  set(kKey, {kQuote}, kStringBegin);
  set(kKey, {kSlash}, kCommentBegin);

  set(kColonDue, blank, kColonDue);
  set(kColonDue, {kColon}, kColonAction);
  set(kColonDue, {kSlash}, kCommentBegin);

  // Both states accept the beginnings of a value, and kArray alone also gets the closing bracket.
  // kArray holds right after '[' and kValue after a comma or colon, so '[]' is accepted and '[1,]'
  // refused. kObject and kKey divide '{}' from a comma before '}' in the same way.
  for (const int state : {kValue, kArray}) {
    set(state, blank, static_cast<std::int8_t>(state));
    set(state, {kOpenBrace}, kOpenObject);
    set(state, {kOpenBracket}, kOpenArray);
    set(state, {kQuote}, kStringBegin);
    set(state, {kSlash}, kCommentBegin);
    set(state, {kMinus}, kIntegerByMinus);
    set(state, {kZero}, kIntegerByZero);
    set(state, {kDigit}, kIntegerByDigit);
    set(state, {kLowF}, kFalseBegin);
    set(state, {kLowN}, kNullBegin);
    set(state, {kLowT}, kTrueBegin);
  }
  set(kArray, {kCloseBracket}, kCloseArray);

  // Every class may stand in a string except those overridden below: the quote ends it, a
  // backslash starts an escape, and a raw tab, line feed or carriage return is an error.
  setAll(kString, kString);
  set(kString, {kQuote}, kStringEnd);
  set(kString, {kBackslash}, kEscapeAction);
  set(kString, {kWhite}, kError);

  set(kEscape, {kQuote, kBackslash, kSlash, kLowB, kLowF, kLowN, kLowR, kLowT}, kString);
  set(kEscape, {kLowU}, kU1);

  set(kU1, hex, kU2);
  set(kU2, hex, kU3);
  set(kU3, hex, kU4);
  set(kU4, hex, kUnicodeCharacter);

  set(kMinusSeen, {kZero}, kZeroSeen);
  set(kMinusSeen, {kDigit}, kInteger);

  // A number ends at white space, a closing bracket, a comma or a comment.
  auto numberEnd = [&](int state, bool comment) {
    set(state, blank, kOk);
    set(state, {kCloseBrace}, kCloseObject);
    set(state, {kCloseBracket}, kCloseArray);
    set(state, {kComma}, kCommaAction);
    // With the flag off a comment cannot follow the number directly; after a blank the state is
    // kOk, which accepts one.
    if (comment) set(state, {kSlash}, kCommentBegin);
  };
  // kZeroSeen gets no entry for digits, so a leading zero as in '01' is refused.
  numberEnd(kZeroSeen, true);
  set(kZeroSeen, {kPoint}, kRealByPoint);
  numberEnd(kInteger, true);
  set(kInteger, {kPoint}, kRealByPoint);
  set(kInteger, digits, kInteger);
  set(kInteger, exponent, kRealByExponent);
  numberEnd(kFraction, true);
  set(kFraction, digits, kFraction);
  set(kFraction, exponent, kExponent);
  set(kExponent, {kPlus, kMinus}, kExponentSign);
  set(kExponent, digits, kExponentDigits);
  set(kExponentSign, digits, kExponentDigits);
  numberEnd(kExponentDigits, false);
  set(kExponentDigits, digits, kExponentDigits);
  // A point needs no digits behind it: '1.' before a comma ends as the real 1, and '1.e3' goes on
  // to the exponent.
  numberEnd(kPointSeen, false);
  set(kPointSeen, digits, kFraction);
  set(kPointSeen, exponent, kExponent);

  set(kT1, {kLowR}, kT2);
  set(kT2, {kLowU}, kT3);
  set(kT3, {kLowE}, kOk);
  set(kF1, {kLowA}, kF2);
  set(kF2, {kLowL}, kF3);
  set(kF3, {kLowS}, kF4);
  set(kF4, {kLowE}, kOk);
  set(kN1, {kLowU}, kN2);
  set(kN2, {kLowL}, kN3);
  set(kN3, {kLowL}, kOk);

  set(kCommentSlash, {kStar}, kComment);
  setAll(kComment, kComment);
  set(kComment, {kStar}, kCommentStar);
  setAll(kCommentStar, kComment);
  set(kCommentStar, {kSlash}, kCommentEnd);
  set(kCommentStar, {kStar}, kCommentStar);

  set(kSurrogate, {kBackslash}, kSurrogateU);
  set(kSurrogateU, {kLowU}, kU1);
  return t;
}

constexpr TransitionTable kTransitions = BuildTransitions();

// Up to 127 nested containers fit in this stack next to its bottom entry, so ordinary documents
// need no allocation for modes.
constexpr std::size_t kInlineModes = 128;
constexpr std::size_t kInlineToken = 3500;
// Bytes JsonParse asks its input for at a time.
constexpr std::size_t kInputBlock = 4096;

}  // namespace

// InitParser clears this with memset, so the members must stay trivial. modes and token start out
// pointing into the inline arrays of the same object, hence a parser must not be copied or moved
// by value. tokenCapacity includes the terminating zero, tokenCount does not.
struct JsonParser {
  JsonParserCallback callback;
  void* callbackContext;
  std::int8_t state;
  std::int8_t resumeState;  // after a comment
  std::uint8_t tokenType;   // the event the collected token will become
  bool escaped;             // the previous byte was a backslash in a string
  bool insideComment;
  bool allowComments;
  bool handleFloatsManually;
  std::uint16_t highSurrogate;  // pending, 0 for none
  int lastByte;
  // The number of containers that may be open at once; a negative value lifts the limit.
  std::int32_t depth;
  std::int64_t top;  // index of the top mode, -1 when empty; an unlimited depth may pass 2^31
  std::size_t modeCapacity;
  std::int8_t* modes;
  std::size_t tokenCapacity;
  std::size_t tokenCount;
  char* token;  // always zero-terminated
  std::uint8_t error;
  void* (*allocate)(std::size_t);
  void (*release)(void*);
  std::int8_t inlineModes[kInlineModes];
  char inlineToken[kInlineToken];
};

namespace {

// Derives the code from the state in which a byte was refused. A wrong byte right after '[' is an
// unbalanced collection, while one after a comma in an array is an invalid character, because
// kValue has no case of its own.
std::uint8_t ErrorForState(int state, int byteClass) {
  switch (state) {
    case kStart:
      return byteClass == kCloseBrace || byteClass == kCloseBracket ? kJsonParserErrorUnbalancedCollection
                                                                    : kJsonParserErrorInvalidChar;
    case kObject:
    case kKey:
      return kJsonParserErrorExpectedKey;
    case kColonDue:
      return kJsonParserErrorExpectedColon;
    case kArray:
      return kJsonParserErrorUnbalancedCollection;
    case kU1:
    case kU2:
    case kU3:
    case kU4:
    case kSurrogate:
    case kSurrogateU:
      return kJsonParserErrorInvalidUnicodeSequence;
    default:
      break;
  }
  if (state >= kMinusSeen && state <= kExponentDigits) return kJsonParserErrorInvalidNumber;
  if (state >= kT1 && state <= kN3) return kJsonParserErrorInvalidKeyword;
  return kJsonParserErrorInvalidChar;
}

// Returns false so that a caller can record the code and stop in one statement.
bool Fail(JsonParser* parser, std::uint8_t error) {
  parser->error = error;
  return false;
}

// Without a callback the parser just checks syntax. The callback gets a value object even for
// events that carry none. A 0 from it stops the parse but leaves parser->error alone, which is how
// FailureCode can tell a refusal by the builder from a syntax error.
bool Report(JsonParser* parser, int type, const JsonEventValue* value) {
  if (parser->callback == nullptr) return true;
  static const JsonEventValue kNoValue{};
  return parser->callback(parser->callbackContext, type, value != nullptr ? value : &kNoValue) != 0;
}

bool GrowToken(JsonParser* parser, std::size_t needed);

// Room for `needed` bytes in the token buffer, doubling its capacity.
inline bool ReserveToken(JsonParser* parser, std::size_t needed) {
  return needed <= parser->tokenCapacity || GrowToken(parser, needed);
}

// Doubles until the request fits: from 3500 bytes, a need of 7001 gives 14000. The old text is
// copied with its terminator before its block is released, and a failure leaves token and capacity
// as they were. The inline array is not heap memory, so it must not reach release.
bool GrowToken(JsonParser* parser, std::size_t needed) {
  std::size_t capacity = parser->tokenCapacity;
  while (capacity < needed) {
    if (capacity > std::numeric_limits<std::size_t>::max() / 2) return false;
    capacity *= 2;
  }
  auto* grown = static_cast<char*>(parser->allocate(capacity));
  if (grown == nullptr) return false;
  std::memcpy(grown, parser->token, parser->tokenCount + 1);
  if (parser->token != parser->inlineToken) parser->release(parser->token);
  parser->token = grown;
  parser->tokenCapacity = capacity;
  return true;
}

// PutByte stores a byte before its action runs. The actions for brackets, commas, colons and
// closing quotes use this to take that byte off the token again.
void DropLastByte(JsonParser* parser) {
  if (parser->tokenCount > 0) parser->token[--parser->tokenCount] = 0;
}

void ClearToken(JsonParser* parser) {
  parser->tokenCount = 0;
  parser->token[0] = 0;
}

// Blanks between tokens are not kept; blanks inside strings and behind a
// number are (the number conversion stops at them).
inline bool PutByte(JsonParser* parser, int byte, int byteClass) {
  // Room for the new byte and the terminator, the most that one call writes.
  if (!ReserveToken(parser, parser->tokenCount + 2)) return Fail(parser, kJsonParserErrorOutOfMemory);
  char* token = parser->token;
  if (parser->escaped) {
    // The backslash is the last byte in the buffer; it gives way to the
    // character it stands for.
    parser->escaped = false;
    char decoded = 0;
    switch (byte) {
      case '"':
      case '/':
      case '\\':
        decoded = static_cast<char>(byte);
        break;
      case 'b':
        decoded = 0x08;
        break;
      case 'f':
        decoded = 0x0C;
        break;
      case 'n':
        decoded = 0x0A;
        break;
      case 'r':
        decoded = 0x0D;
        break;
      case 't':
        decoded = 0x09;
        break;
      case 'u':
        // Keep "\u": the four hex digits complete a six-byte sequence.
        token[parser->tokenCount++] = 'u';
        token[parser->tokenCount] = 0;
        return true;
      default:
        // This check comes before the table lookup, so '\x' is reported as a bad escape and does
        // not fall through to the general code of ErrorForState.
        return Fail(parser, kJsonParserErrorInvalidEscapeSequence);
    }
    token[parser->tokenCount - 1] = decoded;
    return true;
  }
  if (!parser->insideComment && ((byteClass != kSpace && byteClass != kWhite) || parser->tokenType != kJsonEventNone)) {
    token[parser->tokenCount++] = static_cast<char>(byte);
    token[parser->tokenCount] = 0;
  }
  return true;
}

bool PushMode(JsonParser* parser, std::int8_t mode) {
  // Index 0 holds kModeDone, so top equals the number of open containers. With a depth of 2,
  // containers can open while top is 0 or 1, and a third one is refused at 2.
  if (parser->depth >= 0 && parser->top >= parser->depth) return Fail(parser, kJsonParserErrorNestingDepthReached);
  const auto next = static_cast<std::size_t>(parser->top + 1);
  if (next >= parser->modeCapacity) {
    // Only an unlimited parser gets here: its stack doubles when full.
    const std::size_t capacity = parser->modeCapacity * 2;
    auto* grown = static_cast<std::int8_t*>(parser->allocate(capacity));
    if (grown == nullptr) return Fail(parser, kJsonParserErrorOutOfMemory);
    std::memcpy(grown, parser->modes, parser->modeCapacity);
    if (parser->modes != parser->inlineModes) parser->release(parser->modes);
    parser->modes = grown;
    parser->modeCapacity = capacity;
  }
  parser->modes[next] = mode;
  parser->top = static_cast<std::int64_t>(next);
  return true;
}

// Matches brackets by mode: for '[1}' the top is kModeArray while kModeObject is asked for, so the
// parse ends as unbalanced.
bool PopMode(JsonParser* parser, std::int8_t mode) {
  if (parser->top < 0 || parser->modes[parser->top] != mode) {
    return Fail(parser, kJsonParserErrorUnbalancedCollection);
  }
  --parser->top;
  return true;
}

// 0 is not one of the modes, so an empty stack matches none of them.
std::int8_t TopMode(const JsonParser* parser) { return parser->top >= 0 ? parser->modes[parser->top] : 0; }

// Integer texts are read as 64-bit values and saturated into 32 bits, so an
// out-of-range number becomes the nearest representable one.
std::int32_t ToInteger(const char* text, std::size_t length) {
  // '3000000000' fits 64 bits and is clamped to 2147483647. Twenty nines overflow even those;
  // from_chars then stores nothing in wide, so the sign character has to choose the limit.
  std::int64_t wide = 0;
  if (std::from_chars(text, text + length, wide).ec == std::errc::result_out_of_range)
    return text[0] == '-' ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
  if (wide < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (wide > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(wide);
}

// A real text that std::from_chars finds beyond the double range: an infinity
// when its decimal order of magnitude is positive, zero otherwise. The text
// has passed the grammar, so it is digits, an optional point and fraction,
// and an optional exponent.
double OutOfRangeReal(const char* text, std::size_t length) {
  const char* p = text;
  const char* end = text + length;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // The place of the first nonzero digit relative to the point: 1 for '1', 3 for '123', -2 for
  // '0.001'. Adding the exponent gives 401 for '1e400', hence infinity, and -399 for '1e-400',
  // hence zero.
  long long order = 0;
  bool significant = false;
  for (; p < end && isDigit(*p); ++p) {
    significant = significant || *p != '0';
    if (significant) ++order;
  }
  if (p < end && *p == '.') {
    for (++p; p < end && isDigit(*p); ++p) {
      if (significant) continue;
      if (*p == '0') {
        --order;
      } else {
        significant = true;
      }
    }
  }
  long long exponent = 0;
  bool negativeExponent = false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    negativeExponent = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    // Capping after each digit keeps the multiplication within 64 bits however long the exponent
    // is.
    constexpr long long kFarBeyondRange = 1000000000000LL;
    for (; p < end && isDigit(*p); ++p) exponent = std::min(exponent * 10 + (*p - '0'), kFarBeyondRange);
  }
  order += negativeExponent ? -exponent : exponent;
  const double magnitude = significant && order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

// std::from_chars reads '.' whatever the process locale is.
double ToReal(const char* text, std::size_t length) {
  double value = 0.0;
  if (std::from_chars(text, text + length, value).ec != std::errc::result_out_of_range) return value;
  return OutOfRangeReal(text, length);
}

// Sends the collected value and empties the buffer. Numbers and keywords have no end mark, so the
// comma, bracket or comment behind them triggers this. After a string tokenType is already
// kJsonEventNone, so the call just clears the buffer and the string is not reported twice.
bool EmitToken(JsonParser* parser) {
  if (parser->callback != nullptr && parser->tokenType != kJsonEventNone) {
    JsonEventValue value{};
    switch (parser->tokenType) {
      case kJsonEventInteger:
        value.integer = ToInteger(parser->token, parser->tokenCount);
        break;
      case kJsonEventReal:
        if (parser->handleFloatsManually) {
          value.text = parser->token;
          value.length = parser->tokenCount;
        } else {
          value.real = ToReal(parser->token, parser->tokenCount);
        }
        break;
      case kJsonEventString:
        value.text = parser->token;
        value.length = parser->tokenCount;
        break;
      default:
        break;
    }
    if (!Report(parser, parser->tokenType, &value)) return false;
  }
  ClearToken(parser);
  return true;
}

// Does not check the capacity: DecodeUnicode has just removed six bytes, and at most four and a
// terminator are written. U+20AC becomes E2 82 AC.
void AppendUtf8(JsonParser* parser, std::uint32_t character) {
  char* out = parser->token + parser->tokenCount;
  std::size_t n = 0;
  if (character < 0x80) {
    out[n++] = static_cast<char>(character);
  } else if (character < 0x800) {
    out[n++] = static_cast<char>(0xC0 | (character >> 6));
    out[n++] = static_cast<char>(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    out[n++] = static_cast<char>(0xE0 | (character >> 12));
    out[n++] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (character & 0x3F));
  } else {
    out[n++] = static_cast<char>(0xF0 | (character >> 18));
    out[n++] = static_cast<char>(0x80 | ((character >> 12) & 0x3F));
    out[n++] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    out[n++] = static_cast<char>(0x80 | (character & 0x3F));
  }
  parser->tokenCount += n;
  parser->token[parser->tokenCount] = 0;
}

// Expects a hex digit, which the table rows kU1 to kU4 guarantee; it does not detect anything
// else.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The buffer ends with a complete \uXXXX sequence: replace it by the UTF-8
// bytes of its character, pairing surrogates.
bool DecodeUnicode(JsonParser* parser) {
  if (parser->tokenCount < 6) return false;
  const char* sequence = parser->token + parser->tokenCount - 6;
  std::uint32_t value = 0;
  for (int i = 2; i < 6; ++i) value = (value << 4) | static_cast<std::uint32_t>(HexValue(sequence[i]));
  parser->tokenCount -= 6;
  parser->token[parser->tokenCount] = 0;
  // A high surrogate is waiting, so this value must be its low half. D83D followed by DE00 gives
  // 0x10000 + 0xF400 + 0x200 = 0x1F600, written as one four-byte character.
  if (parser->highSurrogate != 0) {
    if (value < 0xDC00 || value > 0xDFFF) return false;
    const std::uint32_t character = 0x10000 + ((parser->highSurrogate & 0x3FFu) << 10) + (value & 0x3FF);
    parser->highSurrogate = 0;
    AppendUtf8(parser, character);
    return true;
  }
  // The first half alone is no character, so nothing is written until the second arrives.
  if (value >= 0xD800 && value <= 0xDBFF) {
    parser->highSurrogate = static_cast<std::uint16_t>(value);
    return true;
  }
  // A low half with no high one before it is refused.
  if (value >= 0xDC00 && value <= 0xDFFF) return false;
  AppendUtf8(parser, value);
  return true;
}

// A number or keyword still pending goes out before the end event, so the 2 of '[1,2]' arrives
// inside its array. The end event in turn precedes the bracket check in PopMode, so a callback can
// receive an end of the wrong kind just before the parse fails.
bool CloseContainer(JsonParser* parser, int endEvent, std::int8_t mode) {
  DropLastByte(parser);
  if (!EmitToken(parser) || !Report(parser, endEvent, nullptr) || !PopMode(parser, mode)) return false;
  parser->tokenType = kJsonEventNone;
  parser->state = kOk;
  return true;
}

bool RunAction(JsonParser* parser, std::int8_t action) {
  switch (action) {
    case kOpenObject:
    case kOpenArray: {
      // A new object starts in kModeKey, because the first string in it is a key; a colon turns
      // the mode into kModeObject and a comma turns it back. The begin event precedes the depth
      // check, so the callback also hears of the container that exceeds the limit.
      const bool object = action == kOpenObject;
      DropLastByte(parser);
      if (!Report(parser, object ? kJsonEventObjectBegin : kJsonEventArrayBegin, nullptr)) return false;
      if (!PushMode(parser, object ? kModeKey : kModeArray)) return false;
      parser->state = object ? kObject : kArray;
      return true;
    }
    case kCloseEmptyObject:
      ClearToken(parser);
      // No colon has been seen in an empty object, so its mode is still kModeKey and not the
      // kModeObject that CloseContainer expects.
      if (!Report(parser, kJsonEventObjectEnd, nullptr) || !PopMode(parser, kModeKey)) return false;
      parser->state = kOk;
      return true;
    case kCloseObject:
      return CloseContainer(parser, kJsonEventObjectEnd, kModeObject);
    case kCloseArray:
      return CloseContainer(parser, kJsonEventArrayEnd, kModeArray);
    case kCommaAction:
      DropLastByte(parser);
      if (!EmitToken(parser)) return false;
      parser->tokenType = kJsonEventNone;
      switch (TopMode(parser)) {
        case kModeObject:
          // The pop has to come first: it frees the entry that the push needs when the permitted
          // depth is fully used.
          if (!PopMode(parser, kModeObject) || !PushMode(parser, kModeKey)) return false;
          parser->state = kKey;
          return true;
        case kModeArray:
          parser->state = kValue;
          return true;
        default:
          return false;
      }
    case kColonAction:
      DropLastByte(parser);
      // Turns the object from awaiting a key to awaiting a value, so that the next string is
      // reported as a value.
      if (TopMode(parser) != kModeKey) return false;
      if (!PopMode(parser, kModeKey) || !PushMode(parser, kModeObject)) return false;
      parser->state = kValue;
      return true;
    case kStringBegin:
      ClearToken(parser);
      parser->tokenType = kJsonEventString;
      parser->state = kString;
      return true;
    case kStringEnd: {
      DropLastByte(parser);
      const std::int8_t mode = TopMode(parser);
      if (mode == kModeArray || mode == kModeObject) {
        if (!EmitToken(parser)) return false;
        parser->state = kOk;
      } else if (mode == kModeKey) {
        parser->state = kColonDue;
        JsonEventValue key{};
        key.text = parser->token;
        key.length = parser->tokenCount;
        if (!Report(parser, kJsonEventKey, &key)) return false;
        ClearToken(parser);
      } else {
        return false;
      }
      parser->tokenType = kJsonEventNone;
      return true;
    }
    case kEscapeAction:
      parser->escaped = true;
      parser->state = kEscape;
      return true;
    case kUnicodeCharacter:
      if (!DecodeUnicode(parser)) return Fail(parser, kJsonParserErrorInvalidUnicodeSequence);
      parser->state = parser->highSurrogate != 0 ? kSurrogate : kString;
      return true;
    case kIntegerByMinus:
    case kIntegerByZero:
    case kIntegerByDigit:
      // Provisional: a point or an exponent changes the type to kJsonEventReal, as in '1.5' or
      // '1e3'.
      parser->tokenType = kJsonEventInteger;
      parser->state = action == kIntegerByMinus ? kMinusSeen : action == kIntegerByZero ? kZeroSeen : kInteger;
      return true;
    case kRealByPoint:
      // The point stays '.': the conversion does not depend on the locale.
      parser->tokenType = kJsonEventReal;
      parser->state = kPointSeen;
      return true;
    case kRealByExponent:
      parser->tokenType = kJsonEventReal;
      parser->state = kExponent;
      return true;
    case kTrueBegin:
      parser->tokenType = kJsonEventTrue;
      parser->state = kT1;
      return true;
    case kFalseBegin:
      parser->tokenType = kJsonEventFalse;
      parser->state = kF1;
      return true;
    case kNullBegin:
      parser->tokenType = kJsonEventNull;
      parser->state = kN1;
      return true;
    case kCommentBegin: {
      if (!parser->allowComments) return false;
      DropLastByte(parser);
      if (!EmitToken(parser)) return false;
      const std::int8_t mode = TopMode(parser);
      if (mode == kModeArray || mode == kModeObject) {
        // kValue and kArray come back after the comment because a value is still due. Another
        // state here, such as kInteger after '12', becomes kOk, since its value has just been
        // emitted. Under kModeKey or outside the root no value can be pending, so there the state
        // itself comes back.
        parser->resumeState = parser->state == kValue || parser->state == kArray ? parser->state : std::int8_t{kOk};
      } else {
        parser->resumeState = parser->state;
      }
      parser->tokenType = kJsonEventNone;
      parser->insideComment = true;
      parser->state = kCommentSlash;
      return true;
    }
    case kCommentEnd:
      parser->state = parser->resumeState;
      // The flag was still set when PutByte saw the closing slash, so that slash is not in the
      // token.
      parser->insideComment = false;
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

// A parser in its start state in `parser`'s storage; false when the mode
// stack it needs cannot be allocated.
bool InitParser(JsonParser* parser, const JsonParserConfig* config, void* (*allocate)(std::size_t),
                void (*release)(void*)) {
  std::memset(static_cast<void*>(parser), 0, sizeof(JsonParser));
  parser->callback = config->callback;
  parser->callbackContext = config->callbackContext;
  parser->allowComments = config->allowComments;
  parser->handleFloatsManually = config->handleFloatsManually;
  parser->allocate = allocate;
  parser->release = release;
  // A limit of 0 would refuse even the root container, so it is raised to 1.
  parser->depth = config->depth == 0 ? 1 : config->depth;
  parser->top = -1;
  parser->modes = parser->inlineModes;
  parser->modeCapacity = kInlineModes;
  // A limited stack holds the bottom entry and one per open container.
  if (parser->depth >= 0 && static_cast<std::size_t>(parser->depth) + 1 > kInlineModes) {
    // A depth of 127 needs 128 entries and still fits inline; 200 allocates 201. The stack has its
    // full size from the start, so PushMode does not have to grow it.
    parser->modeCapacity = static_cast<std::size_t>(parser->depth) + 1;
    parser->modes = static_cast<std::int8_t*>(allocate(parser->modeCapacity));
    if (parser->modes == nullptr) return false;
  }
  parser->token = parser->inlineToken;
  parser->tokenCapacity = kInlineToken;
  parser->state = kStart;
  // Cannot fail, as there is room for one entry at any depth. This mode marks the level outside
  // the root, and JsonParserDone looks for it.
  PushMode(parser, kModeDone);
  return true;
}

// Frees what the parser allocated beyond its own storage.
void FreeParserBuffers(JsonParser* parser) {
  // Afterwards the pointers lead back to the inline arrays, so a second call frees nothing. The
  // capacities keep their old values, so the parser needs InitParser before it can take more
  // input.
  if (parser->modes != parser->inlineModes) parser->release(parser->modes);
  if (parser->token != parser->inlineToken) parser->release(parser->token);
  parser->modes = parser->inlineModes;
  parser->token = parser->inlineToken;
}

// One byte through the state machine (JsonParserFeed); inline here so that
// JsonParse's loop runs it without a call per byte.
inline int Feed(JsonParser* parser, int byte) {
  parser->lastByte = byte;
  if (byte < 0 || byte > 0xFF) return Fail(parser, kJsonParserErrorInvalidChar);
  // UTF-8 sequences are not checked: bytes from 0x80 up become kOther, which the table accepts in
  // strings and comments and nowhere else.
  const int byteClass = byte >= 0x80 ? int{kOther} : int{kClasses.of[byte]};
  if (byteClass == kNoClass) return Fail(parser, ErrorForState(parser->state, byteClass));
  if (!PutByte(parser, byte, byteClass)) return 0;
  const std::int8_t next = kTransitions.to[parser->state][byteClass];
  if (next >= 0) {
    parser->state = next;
    return 1;
  }
  if (next == kError) return Fail(parser, ErrorForState(parser->state, byteClass));
  return RunAction(parser, next) ? 1 : 0;
}

}  // namespace

// A custom allocator counts when both functions are given; with one alone malloc and free are
// used, since memory must go back to where it came from. Returns null when the parser or its mode
// stack cannot be allocated. The caller frees the result with JsonParserDestroy.
JsonParser* JsonParserCreate(const JsonParserConfig* config) {
  const JsonParserConfig defaults;
  if (config == nullptr) config = &defaults;
  const bool ownAllocator = config->allocate != nullptr && config->release != nullptr;
  void* (*allocate)(std::size_t) = ownAllocator ? config->allocate : std::malloc;
  void (*release)(void*) = ownAllocator ? config->release : std::free;

  auto* parser = static_cast<JsonParser*>(allocate(sizeof(JsonParser)));
  if (parser == nullptr) return nullptr;
  if (!InitParser(parser, config, allocate, release)) {
    release(parser);
    return nullptr;
  }
  return parser;
}

// Takes a byte as 0 to 255; a plain char with a negative value would be refused, so callers
// convert to unsigned first. 1 means go on; after a 0 no further bytes should be fed.
int JsonParserFeed(JsonParser* parser, int byte) {
  if (parser == nullptr) return 0;
  return Feed(parser, byte);
}

// Tells whether the text was complete. Call it once, after the last byte: success removes the
// bottom mode, so a second call reports an unbalanced collection. Text without any value passes,
// because kStart is accepted.
int JsonParserDone(JsonParser* parser) {
  if (parser == nullptr) return 0;
  if ((parser->state == kStart || parser->state == kOk) && TopMode(parser) == kModeDone) {
    --parser->top;
    return 1;
  }
  return Fail(parser, kJsonParserErrorUnbalancedCollection);
}

int JsonParserLastError(const JsonParser* parser) { return parser != nullptr ? parser->error : 0; }

// The release function is stored in the parser itself, so the buffers go first and the parser
// last.
void JsonParserDestroy(JsonParser* parser) {
  if (parser == nullptr) return;
  FreeParserBuffers(parser);
  parser->release(parser);
}

// 1 when the text holds nothing but blanks, which includes text of no characters; 0 for null.
int JsonIsWhitespace(const char* text) {
  if (text == nullptr) return 0;
  for (; *text != 0; ++text) {
    if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return 0;
  }
  return 1;
}

// --- Building the tree --------------------------------------------------------

namespace {

// No parser error gives kJsonOK, which FailureCode reads as a sign to ask the builder.
JsonResultCode MapParserError(int error) {
  switch (error) {
    case kJsonParserErrorNone:
      return kJsonOK;
    case kJsonParserErrorInvalidChar:
      return kJsonParseInvalidChar;
    case kJsonParserErrorInvalidKeyword:
      return kJsonParseInvalidKeyword;
    case kJsonParserErrorInvalidEscapeSequence:
      return kJsonParseInvalidEscapeSequence;
    case kJsonParserErrorInvalidUnicodeSequence:
      return kJsonParseInvalidUnicodeSequence;
    case kJsonParserErrorInvalidNumber:
      return kJsonParseInvalidNumber;
    case kJsonParserErrorNestingDepthReached:
      return kJsonParseNestingDepthReached;
    case kJsonParserErrorUnbalancedCollection:
      return kJsonParseUnbalancedCollection;
    case kJsonParserErrorExpectedKey:
      return kJsonParseExpectedKey;
    case kJsonParserErrorExpectedColon:
      return kJsonParseExpectedColon;
    case kJsonParserErrorOutOfMemory:
      return kJsonAllocError;
    default:
      return kJsonInternalError;
  }
}

}  // namespace

// Turns parser events into a tree. The stack holds one reference to every
// open container; the root field holds another to the root.
struct JsonTreeBuilder {
  JsonParser* parser = nullptr;
  JsonValue* root = nullptr;
  // The innermost open container, without a reference of its own; the one held by the stack keeps
  // it alive.
  JsonValue* current = nullptr;
  JsonArray stack{};
  // Owned by the builder from the key event until an object takes it over. While it is set, the
  // next value becomes a member of the current object; otherwise the current container must be an
  // array.
  JsonString* pendingKey = nullptr;
  JsonResultCode error = kJsonOK;
  // 64-bit, like the position counts of JsonParse: a long text may hold more
  // than 2^31 of them; the info receives them saturated.
  std::int64_t totalKeyCount = 0;
  std::int64_t totalValueCount = 0;
};

namespace {

// Keeps the reason on the builder's side, because the parser learns no more than that its callback
// returned 0.
bool BuilderFail(JsonTreeBuilder* builder, JsonResultCode error) {
  builder->error = error;
  return false;
}

// Adds a fresh value to the current container; on failure the value is
// released.
bool AddValue(JsonTreeBuilder* builder, JsonValue* value) {
  JsonResultCode code = kJsonOK;
  if (builder->pendingKey != nullptr) {
    JsonObject* object = JsonValueGetObject(builder->current);
    code = object == nullptr ? kJsonInternalError : JsonObjectAppendMember(object, builder->pendingKey, value);
    // The key now belongs to the object. After a failure it stays with the builder, and CleanUp
    // frees it.
    if (code == kJsonOK) builder->pendingKey = nullptr;
  } else {
    JsonArray* array = JsonValueGetArray(builder->current);
    code = array == nullptr ? kJsonInternalError : JsonArrayAppend(array, value);
  }
  if (code != kJsonOK) {
    JsonValueRelease(value);
    return BuilderFail(builder, code == kJsonInternalError ? kJsonInternalError : kJsonAllocError);
  }
  ++builder->totalValueCount;
  return true;
}

// The first container becomes the root. The grammar allows no other kind of value at the top
// level, so the values that reach AddValue have an enclosing container.
bool OpenContainer(JsonTreeBuilder* builder, bool object) {
  JsonValue* container = object ? JsonValueCreateObject() : JsonValueCreateArray();
  if (container == nullptr) return BuilderFail(builder, kJsonAllocError);
  if (builder->root == nullptr) {
    if (JsonArrayAppend(&builder->stack, container) != kJsonOK) {
      JsonValueRelease(container);
      return BuilderFail(builder, kJsonAllocError);
    }
    builder->root = container;
    // A second reference, for the root field. The one held by the stack is released when the root
    // closes, and without this one the finished tree would go with it.
    JsonValueAddRef(container);
    builder->current = container;
    ++builder->totalValueCount;
    return true;
  }
  // Into its parent first: if the stack then cannot grow, the parent owns
  // the container and the clean-up frees it with the tree.
  if (!AddValue(builder, container)) return false;
  if (JsonArrayAppend(&builder->stack, container) != kJsonOK) return BuilderFail(builder, kJsonAllocError);
  builder->current = container;
  return true;
}

// Takes the innermost container off the stack and makes its parent current. An extra bracket as in
// '[]]' finds the stack empty and ends the parse with kJsonRangeError, since this event arrives
// before the parser checks the bracket.
bool CloseContainer(JsonTreeBuilder* builder) {
  JsonArray& stack = builder->stack;
  if (stack.count == 0) return BuilderFail(builder, kJsonRangeError);
  JsonValue* top = stack.elements[--stack.count];
  stack.elements[stack.count] = nullptr;
  JsonValueRelease(top);
  builder->current = stack.count > 0 ? stack.elements[stack.count - 1] : builder->root;
  return true;
}

// Returns 1 to go on and 0 to stop. Text in an event points into the token buffer, which is
// cleared afterwards, so strings and keys are made during the call. Reals come from value->real,
// so the parser must run with handleFloatsManually off.
int BuilderEvent(void* context, int type, const JsonEventValue* value) {
  auto* builder = static_cast<JsonTreeBuilder*>(context);
  switch (type) {
    case kJsonEventArrayBegin:
    case kJsonEventObjectBegin:
      return OpenContainer(builder, type == kJsonEventObjectBegin) ? 1 : 0;
    case kJsonEventArrayEnd:
    case kJsonEventObjectEnd:
      return CloseContainer(builder) ? 1 : 0;
    case kJsonEventInteger:
    case kJsonEventReal:
    case kJsonEventString: {
      JsonValue* made = type == kJsonEventInteger ? JsonValueCreateInteger(value->integer)
                        : type == kJsonEventReal  ? JsonValueCreateDouble(value->real)
                                                  : JsonValueCreateString(value->text, value->length);
      if (made == nullptr) return BuilderFail(builder, kJsonAllocError) ? 1 : 0;
      return AddValue(builder, made) ? 1 : 0;
    }
    case kJsonEventNull:
      return AddValue(builder, JsonValueCreateNull()) ? 1 : 0;
    case kJsonEventTrue:
      return AddValue(builder, JsonValueCreateTrue()) ? 1 : 0;
    case kJsonEventFalse:
      return AddValue(builder, JsonValueCreateFalse()) ? 1 : 0;
    case kJsonEventKey: {
      JsonString* key = JsonStringCreateFrom(value->text, value->length);
      if (key == nullptr) return BuilderFail(builder, kJsonAllocError) ? 1 : 0;
      JsonStringFree(builder->pendingKey);
      builder->pendingKey = key;
      ++builder->totalKeyCount;
      return 1;
    }
    default:
      return BuilderFail(builder, kJsonInternalError) ? 1 : 0;
  }
}

// Frees the parser and everything the builder still holds; returns the root
// when it is to be kept.
void CleanUp(JsonTreeBuilder* builder, bool keepRoot) {
  // Also called after a failure in the middle of the text, when a key may be waiting for its value
  // and containers may still be open.
  FreeParserBuffers(builder->parser);  // the parser itself lives on JsonParse's stack
  builder->parser = nullptr;
  JsonStringFree(builder->pendingKey);
  builder->pendingKey = nullptr;
  JsonArray& stack = builder->stack;
  for (std::uint32_t i = stack.count; i > 0; --i) JsonValueRelease(stack.elements[i - 1]);
  std::free(stack.elements);
  stack = JsonArray{};
  if (!keepRoot) {
    JsonValueRelease(builder->root);
    builder->root = nullptr;
  }
}

// A count for the 32-bit fields of JsonParseInfo: the nearest value in range.
std::int32_t Saturated(std::int64_t count) {
  // 3000000000, for instance, becomes 2147483647.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(count, INT32_MIN, INT32_MAX));
}

// The longest run from p of bytes that Feed would only append to the token
// with no change of state: plain bytes inside a string (no quote,
// backslash, blank other than a space, or control byte), digits inside an
// integer, a fraction or an exponent.
std::size_t AppendableRun(const JsonParser& parser, const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
  // No escape can be pending in kString, because a backslash moves the state to kEscape. PutByte
  // would therefore store these bytes unchanged.
  if (parser.state == kString) {
    for (; q < end; ++q) {
      // Tested first because the class table has 128 entries.
      if (*q >= 0x80) continue;
      const int byteClass = kClasses.of[*q];
      if (byteClass == kNoClass || byteClass == kQuote || byteClass == kBackslash || byteClass == kWhite) break;
    }
  } else if (parser.state == kInteger || parser.state == kFraction || parser.state == kExponentDigits) {
    while (q < end && *q >= '0' && *q <= '9') ++q;
  }
  return static_cast<std::size_t>(q - p);
}

// Appends a run found by AppendableRun, as Feed would byte by byte.
bool AppendRun(JsonParser* parser, const unsigned char* p, std::size_t run) {
  // run must be at least 1, as the last byte is read below. A refusal sets no parser error:
  // JsonParse then feeds the bytes singly, and PutByte reports the lack of memory at the byte
  // where it occurs.
  if (!ReserveToken(parser, parser->tokenCount + run + 1)) return false;
  std::memcpy(parser->token + parser->tokenCount, p, run);
  parser->tokenCount += run;
  parser->token[parser->tokenCount] = 0;
  parser->lastByte = p[run - 1];
  return true;
}

// The longest run from p of blanks that Feed would pass over without a
// trace: between tokens, outside comments, in a state that blanks keep.
std::size_t SkippableBlanks(const JsonParser& parser, const unsigned char* p, const unsigned char* end) {
  // Blanks behind a number or keyword that is not yet emitted are stored in the token, so they
  // have to go through Feed.
  if (parser.tokenType != kJsonEventNone || parser.insideComment) return 0;
  switch (parser.state) {
    case kStart:
    case kOk:
    case kObject:
    case kKey:
    case kColonDue:
    case kValue:
    case kArray:
      break;
    default:
      return 0;
  }
  const unsigned char* q = p;
  while (q < end && (*q == ' ' || *q == '\t' || *q == '\r')) ++q;
  return static_cast<std::size_t>(q - p);
}

// The parser's own error comes first. If it has none, the callback stopped the parse and the
// builder holds the reason; with neither, the failure is reported as internal.
JsonResultCode FailureCode(const JsonTreeBuilder& builder) {
  const JsonResultCode mapped = MapParserError(JsonParserLastError(builder.parser));
  if (mapped != kJsonOK) return mapped;
  if (builder.error != kJsonOK) return builder.error;
  return kJsonInternalError;
}

}  // namespace

JsonResultCode JsonParse(JsonValue** root, JsonInputCallback input, void* state, const JsonParseOptions* options,
                         JsonParseInfo* info) {
  if (root == nullptr || input == nullptr) return kJsonArgError;
  const JsonParseOptions defaults;
  if (options == nullptr) options = &defaults;
  JsonParseInfo own{1, 0, 0, 0, 0, 0};
  JsonParseInfo& counts = info != nullptr ? *info : own;
  std::int64_t line = counts.line;
  std::int64_t col = counts.col;
  std::int64_t length = counts.length;
  std::int32_t errorCode = counts.errorCode;

  JsonTreeBuilder builder;
  builder.totalKeyCount = counts.totalKeyCount;
  builder.totalValueCount = counts.totalValueCount;
  JsonParserConfig config;
  config.callback = BuilderEvent;
  config.callbackContext = &builder;
  config.depth = options->maxDepth;  // unsigned 16 bits: never unlimited
  config.allowComments = options->allowComments != 0;
  // On the stack: a parse needs no allocation of its own for the parser.
  JsonParser parser;
  // Nothing is held at this point, so there is nothing to clean up, and info stays as it was.
  if (!InitParser(&parser, &config, std::malloc, std::free)) return kJsonAllocError;
  builder.parser = &parser;

  // The input is asked for a block at a time; every byte is still counted
  // and fed on its own, in order, and nothing after a failing byte is fed.
  JsonResultCode result = kJsonOK;
  char block[kInputBlock];
  bool failed = false;
  while (!failed) {
    std::size_t count = sizeof block;
    result = input(state, block, &count);
    // A count of 0 together with kJsonOK means the end of the input.
    if (result != kJsonOK || count == 0) break;
    const auto* p = reinterpret_cast<const unsigned char*>(block);
    // The minimum guards against an input that reports more bytes than the block can hold.
    const unsigned char* const end = p + std::min(count, sizeof block);
    while (p < end) {
      // Runs that change nothing but the token: bytes inside a string and
      // the digits of a number are appended at once, blanks between tokens
      // skipped. Neither holds a line feed, so only the column moves.
      // Should the token not grow by the whole run, the bytes go one by one
      // and fail where they would.
      if (const std::size_t run = AppendableRun(parser, p, end); run > 0 && AppendRun(&parser, p, run)) {
        p += run;
        length += static_cast<std::int64_t>(run);
        col += static_cast<std::int64_t>(run);
        continue;
      }
      if (const std::size_t run = SkippableBlanks(parser, p, end); run > 0) {
        parser.lastByte = p[run - 1];
        p += run;
        length += static_cast<std::int64_t>(run);
        col += static_cast<std::int64_t>(run);
        continue;
      }
      const unsigned char byte = *p++;
      ++length;
      if (byte == '\n') {
        ++line;
        col = 0;
      }
      // Unsigned: bytes from 0x80 up are ordinary characters of UTF-8 text.
      if (!Feed(&parser, byte)) {
        result = FailureCode(builder);
        // Set for a refused byte alone; a read error or a text that ends too early shows in the
        // return value.
        errorCode = result;
        failed = true;
        break;
      }
      if (byte != '\n') ++col;
    }
  }

  // Done before the result is examined, so that a failed parse reports its position too.
  if (info != nullptr) {
    info->line = Saturated(line);
    info->col = Saturated(col);
    info->length = Saturated(length);
    info->errorCode = errorCode;
    info->totalKeyCount = Saturated(builder.totalKeyCount);
    info->totalValueCount = Saturated(builder.totalValueCount);
  }
  if (result != kJsonOK) {
    CleanUp(&builder, false);
    return result;
  }
  // A text cut short, such as '[1', has had no refused byte, so this is where it fails, as an
  // unbalanced collection.
  if (!JsonParserDone(builder.parser)) {
    result = FailureCode(builder);
    CleanUp(&builder, false);
    return result;
  }
  CleanUp(&builder, true);
  // Text made up of blanks or comments is complete for JsonParserDone but has produced no tree.
  if (builder.root == nullptr) return kJsonUnknownError;
  // Cancels the reference of the root field, so the caller receives the tree with no reference
  // counted.
  builder.root->refCount = 0;
  *root = builder.root;
  return kJsonOK;
}

// Hands out at most *count bytes and moves the cursor past them. When none are left it still
// returns kJsonOK, with *count at 0, which ends the loop in JsonParse.
JsonResultCode JsonMemoryRead(void* state, char* destination, std::size_t* count) {
  auto* reader = static_cast<JsonMemoryReader*>(state);
  if (reader == nullptr || destination == nullptr || count == nullptr) return kJsonArgError;
  const auto available = static_cast<std::size_t>(reader->end - reader->cursor);
  const std::size_t n = *count < available ? *count : available;
  if (n == 1) {
    *destination = *reader->cursor;
  } else if (n > 0) {
    std::memcpy(destination, reader->cursor, n);
  }
  reader->cursor += n;
  *count = n;
  return kJsonOK;
}

JsonResultCode JsonFileRead(void* state, char* destination, std::size_t* count) {
  auto* file = static_cast<std::FILE*>(state);
  if (file == nullptr || destination == nullptr || count == nullptr) return kJsonArgError;
  // A request for 0 bytes would give the same answer as the end of the file, so it is refused.
  if (*count == 0) return kJsonRangeError;
  const std::size_t n = std::fread(destination, 1, *count, file);
  *count = n;
  // A short read is passed on as it is; no bytes at all without the end-of-file mark means that
  // reading failed.
  if (n == 0 && !std::feof(file)) return kJsonIOError;
  return kJsonOK;
}

// count governs the length, so bytes needs no terminating zero and count must not include one: a
// zero byte has no class and is refused even after a complete value. Fewer than 2 bytes cannot
// hold even '[]'.
JsonResultCode JsonParseText(JsonValue** root, const char* bytes, std::size_t count, const JsonParseOptions* options,
                             JsonParseInfo* info) {
  if (root == nullptr || bytes == nullptr) return kJsonArgError;
  if (count < 2 || bytes[0] == 0) return kJsonRangeError;
  JsonMemoryReader reader{bytes, bytes, bytes + count};
  return JsonParse(root, JsonMemoryRead, &reader, options, info);
}

// An empty buffer gives kJsonArgError, whereas a single byte gives kJsonRangeError from
// JsonParseText.
JsonResultCode JsonParseBuffer(JsonValue** root, const JsonBuffer* buffer, const JsonParseOptions* options,
                               JsonParseInfo* info) {
  if (root == nullptr || buffer == nullptr || buffer->memory == nullptr || buffer->used == 0) return kJsonArgError;
  return JsonParseText(root, reinterpret_cast<const char*>(buffer->memory), buffer->used, options, info);
}

// Reads from the current position of the file and leaves it open for the caller. JsonFileRead
// refuses a null file at the first request.
JsonResultCode JsonParseFile(JsonValue** root, std::FILE* file, const JsonParseOptions* options, JsonParseInfo* info) {
  return JsonParse(root, JsonFileRead, file, options, info);
}

// Closes the file whatever the parse returns. If it cannot be opened the result is kJsonIOError,
// and root and info stay untouched.
JsonResultCode JsonParseFileNamed(JsonValue** root, const char* path, const JsonParseOptions* options,
                                  JsonParseInfo* info) {
  if (root == nullptr || path == nullptr) return kJsonArgError;
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return kJsonIOError;
  const JsonResultCode result = JsonParseFile(root, file, options, info);
  std::fclose(file);
  return result;
}

}  // namespace LFE::JsonLib

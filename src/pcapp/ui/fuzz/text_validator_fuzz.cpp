// Random UTF-16 texts and lengths through the four validator functions:
// nothing rejected survives, the result is a prefix of the filtered text no
// longer than maxLen (and at most one unit shorter when it was cut), and the
// cut leaves no half of a surrogate pair that the text did not have alone.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QString>

#include "pcapp/ui/text_validator.h"

namespace {

bool Rejected(char16_t c, bool multiLine) {
  return c == u'\t' || c == u'\v' || c == u'\f' || (!multiLine && (c == u'\n' || c == u'\r'));
}

void Check(const TextValidator& validator, const QString& text, int maxLen, bool multiLine) {
  QString filtered;
  for (const QChar c : text) {
    if (!Rejected(c.unicode(), multiLine)) filtered.append(c);
  }
  const QString out = multiLine ? validator.validateMultiLine(text, maxLen) : validator.validateSingleLine(text, maxLen);
  for (const QChar c : out) {
    if (Rejected(c.unicode(), multiLine)) std::abort();
  }
  if (out.size() > filtered.size() || filtered.left(out.size()) != out) std::abort();
  if (maxLen >= 0 && out.size() > maxLen) std::abort();
  const qsizetype want = maxLen < 0 ? filtered.size() : std::min<qsizetype>(maxLen, filtered.size());
  if (out.size() != want && out.size() != want - 1) std::abort();
  if (out.size() == want - 1) {
    // Only a pair that the cut would split may shorten the result.
    if (want >= filtered.size()) std::abort();
    if (!(filtered.at(want - 1).isHighSurrogate() && filtered.at(want).isLowSurrogate())) std::abort();
  }
  if (!out.isEmpty() && out.size() < filtered.size() && out.back().isHighSurrogate() &&
      filtered.at(out.size()).isLowSurrogate()) {
    std::abort();
  }
  const bool keyOk = multiLine ? validator.validateKeyForMultiLine(text) : validator.validateKeyForSingleLine(text);
  if (keyOk != (filtered.size() == text.size())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Two bytes of maxLen (from -64 upwards), then the text as UTF-16 units.
  const int maxLen = static_cast<int>(data[0] | (data[1] << 8)) % 512 - 64;
  const size_t units = (size - 2) / 2;
  QString text(static_cast<qsizetype>(units), Qt::Uninitialized);
  for (size_t i = 0; i < units; ++i) {
    text[static_cast<qsizetype>(i)] = QChar(static_cast<char16_t>(data[2 + 2 * i] | (data[3 + 2 * i] << 8)));
  }
  const TextValidator validator;
  Check(validator, text, maxLen, false);
  Check(validator, text, maxLen, true);
  return 0;
}

/*
 * Strips and tests text by one shared rejection rule, so a text that passes the key test loses no
 * character to the matching line validation. Stripping comes before the cut, so rejected
 * characters use up none of the allowed length.
 */
#include "pcapp/ui/text_validator.h"

namespace {

bool IsRejected(char16_t c, bool multiLine) {
  switch (c) {
    case u'\t':
    case u'\v':
    case u'\f':
      return true;
    case u'\n':
    case u'\r':
      return !multiLine;
    default:
      return false;
  }
}

bool Accepts(const QString& text, bool multiLine) {
  for (const QChar c : text) {
    if (IsRejected(c.unicode(), multiLine)) return false;
  }
  return true;
}

QString Validate(QString text, int maxLen, bool multiLine) {
  text.removeIf([multiLine](QChar c) { return IsRejected(c.unicode(), multiLine); });
  // Past this line maxLen is at least 0 and below the text's size, which keeps text.at(cut) below
  // in range.
  if (maxLen < 0 || maxLen >= text.size()) return text;
  qsizetype cut = maxLen;
  // Half a character stored is a broken character shown.
  if (cut > 0 && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate()) --cut;
  text.truncate(cut);
  return text;
}

}  // namespace

TextValidator::TextValidator(QObject* parent) : QObject(parent) {}

QString TextValidator::validateSingleLine(QString text, int maxLen) const {
  return Validate(std::move(text), maxLen, false);
}

QString TextValidator::validateMultiLine(QString text, int maxLen) const {
  return Validate(std::move(text), maxLen, true);
}

bool TextValidator::validateKeyForSingleLine(QString text) const { return Accepts(text, false); }

bool TextValidator::validateKeyForMultiLine(QString text) const { return Accepts(text, true); }

#include "pcapp/shell/export_prefix.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

QString CleanExportPrefix(const QString& answer) {
  const bool trailingBlank = answer.size() >= 2 && answer.back().isSpace();
  QString prefix = answer.simplified().right(kExportPrefixKeep);
  if (trailingBlank) prefix += ' ';
  return prefix;
}

bool IsAcceptedExportPrefix(const QString& prefix) {
  // Letters, digits, underscore, white space, dollar, percent, plus, hash,
  // square brackets and minus: nothing that leaves the folder ("/", ":",
  // ".").
  static const QRegularExpression kAllowed(QStringLiteral("^[A-Za-z0-9_\\s$%+#\\[\\]-]+$"));
  QRegularExpressionValidator validator(kAllowed);
  QString text = prefix;
  int position = 0;
  return validator.validate(text, position) != QValidator::Invalid;
}

#include "util/numbered_file_names.h"

int NumberedFileIndexWidth(int count) {
  // Integer digits of count - 1 rather than ceil(log10(count)): the same for
  // every count above 1, and no rounding of the logarithm near powers of ten.
  if (count <= 1) return 0;
  int width = 0;
  for (int last = count - 1; last > 0; last /= 10) ++width;
  return width;
}

QString NumberedFileName(const QString& prefix, int index, int width, const QString& suffix) {
  return prefix + QStringLiteral("%1").arg(index, width, 10, QLatin1Char('0')) + suffix;
}

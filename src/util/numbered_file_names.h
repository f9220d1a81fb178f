#pragma once

// Names of a numbered series of files written into one folder (exported
// pictures): prefix, index with leading zeros, suffix. Any thread.

#include <QString>

// The number of digits of the largest index of `count` files (indices 0 to
// count - 1), so that the names sort in index order: 0 for a single file,
// which carries no number width to pad to; 0 for no file.
int NumberedFileIndexWidth(int count);

// prefix + index padded with leading zeros to `width` digits + suffix; an
// index with more digits than `width` is written whole.
QString NumberedFileName(const QString& prefix, int index, int width, const QString& suffix);

#pragma once

// The file-name prefix of an export into a folder, as the user typed it.

#include <QString>

// The prefix keeps at most this many of its last characters.
inline constexpr int kExportPrefixKeep = 32;

// Runs of white space become one blank, leading and trailing ones go, the
// last kExportPrefixKeep characters stay; a trailing blank of an answer of
// two or more characters comes back.
QString CleanExportPrefix(const QString& answer);

// Whether the cleaned prefix may name files: letters, digits, underscore,
// white space and "$%+#[]-" only (the empty prefix too).
bool IsAcceptedExportPrefix(const QString& prefix);

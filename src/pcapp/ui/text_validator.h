#pragma once

// Keeps control characters out of the texts typed or pasted into the text
// fields: QML reaches it as the context property "textValidator" and passes
// every key and every edited text through it. Line feed and carriage return
// are allowed only in multi-line fields; tab, vertical tab and form feed
// never. GUI thread, or any thread: it holds no state.

#include <QObject>
#include <QString>

class TextValidator : public QObject {
  Q_OBJECT

 public:
  explicit TextValidator(QObject* parent = nullptr);

  // The text without the characters its key test rejects, cut to at most
  // maxLen UTF-16 units (the whole text for a negative maxLen). A cut never
  // separates the two halves of a surrogate pair: it then ends one unit
  // earlier.
  Q_INVOKABLE QString validateSingleLine(QString text, int maxLen) const;
  Q_INVOKABLE QString validateMultiLine(QString text, int maxLen) const;
  // False when the text holds a line feed, carriage return, tab, vertical
  // tab or form feed (the multi-line test allows the first two).
  Q_INVOKABLE bool validateKeyForSingleLine(QString text) const;
  Q_INVOKABLE bool validateKeyForMultiLine(QString text) const;
};

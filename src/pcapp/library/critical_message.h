#pragma once

// How the library's own dialogs tell the user of a failure that stops them:
// the application routes these through its dialogs like every other message
// (and a test records them). GUI thread.

#include <QString>

class QWidget;

class ICriticalMessage {
 public:
  // A critical message box (title, text, one OK button) over `parent`.
  virtual void ShowCriticalMessage(QWidget* parent, const QString& title, const QString& text) = 0;

 protected:
  ~ICriticalMessage() = default;
};

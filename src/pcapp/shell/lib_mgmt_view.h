#pragma once

// The library selection: its view (a main view with its own library list,
// the QML context property "libMgmtHelper") and the window that holds it,
// shown before the main window when Ctrl is held at start or no usable
// library exists. GUI thread only.

#include <QMainWindow>

#include "pcapp/shell/app_view.h"

class ICriticalMessage;
class LibMgmtHelper;

class LibMgmtView : public AppView {
  Q_OBJECT

 public:
  // The list's critical messages go to `messages` (may be null).
  explicit LibMgmtView(QWidget* parent = nullptr, ICriticalMessage* messages = nullptr);
  ~LibMgmtView() override;

  // The library list, owned by the view; null once released.
  LibMgmtHelper* Helper() const { return m_helper; }
  // Deletes the library list: the selection is over.
  void ClearHelper();

 private:
  LibMgmtHelper* m_helper = nullptr;
};

class LibMgmtWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit LibMgmtWindow(QWidget* parent = nullptr);
};

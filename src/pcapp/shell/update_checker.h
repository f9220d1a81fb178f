#pragma once

// The application's own update check. The program hands it its details and
// the address of the maker's software-update page, initialises it at start
// and cleans it up at exit; a check (the menu's "Check for Update...")
// opens that page in the user's browser, where the user finds and installs
// any newer version. Nothing is ever downloaded or run by the application
// itself. GUI thread only.

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

class UpdateChecker {
 public:
  struct AppDetails {
    QString company;
    QString application;
    QString product;
    QString build;
    QString version;
  };

  void SetAppDetails(const QString& company, const QString& application, const QString& product,
                     const QString& build, const QString& version);
  // Only an http or https address is kept; any other leaves none.
  void SetAppcastUrl(const QUrl& address);
  void Init();
  // Opens the update page with the system's URL handler; false (and logged)
  // before Init, after Cleanup or without an address. When no browser can be
  // opened, a message over `parent` gives the address, so that the user can
  // open it by hand.
  bool CheckUpdateWithUi(QWidget* parent = nullptr);
  // What opens an address (QDesktopServices::openUrl unless set), true when
  // a browser was started.
  void SetOpener(std::function<bool(const QUrl&)> opener);
  void Cleanup();

  bool IsInitialized() const { return m_initialized; }
  const AppDetails& Details() const { return m_details; }
  const QUrl& AppcastUrl() const { return m_appcast; }

 private:
  AppDetails m_details;
  QUrl m_appcast;
  std::function<bool(const QUrl&)> m_opener;
  bool m_initialized = false;
};

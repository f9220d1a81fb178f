#pragma once

// SIGINT and SIGTERM end the application through its normal shut-down (the
// quit hook runs, the settings are saved, the status is 0) instead of killing
// it where it stands. The handler only writes a byte to a pipe; the GUI
// thread reads it and quits the event loop. A signal that comes before the
// event loop runs is acted on as soon as it starts.

#include <QObject>

class QSocketNotifier;

class QuitSignals : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; the object is the only one of the process.
  explicit QuitSignals(QObject* parent = nullptr);
  // Restores the handlers that were in place.
  ~QuitSignals() override;

 signals:
  // The signal's number, before the application is asked to quit.
  void received(int signal);

 private:
  void OnReadable();

  QSocketNotifier* m_notifier = nullptr;
};

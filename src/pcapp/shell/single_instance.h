#pragma once

// One running application per user. The first instance holds a lock file
// and listens on a local socket (user access only), both in the user's
// runtime folder and named with the user id and
// "com.kelvo.desktop.SingleInstanceMutex". A later instance finds the lock
// held, sends "raise" to the socket and ends; the first raises its window.
// A lock left by a process that no longer runs (killed) is taken over.
// GUI thread only.

#include <functional>
#include <memory>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLocalServer;
class QLocalSocket;
class QLockFile;

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // Nothing is taken before Acquire. `folder` empty: the runtime folder.
  explicit SingleInstance(QString folder = QString(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process now owns the lock (or no lock could be made at
  // all, which is logged: the application runs rather than not at all).
  // False when another instance holds it: "raise" has then been sent to it.
  bool Acquire();

  // The window that a "raise" brings forward; none: a "raise" does nothing.
  void SetWindow(QWidget* window);
  QWidget* Window() const { return m_window; }

  // Closes the socket and releases the lock; a later Acquire may take it again.
  void Release();

  QString LockPath() const;
  QString SocketPath() const;

 signals:
  // A "raise" arrived while a window was set, after the window was raised.
  void raised();

 private slots:
  void OnNewConnection();

 private:
  // `received`: what the peer has sent so far, kept with its connection.
  void OnReadable(QLocalSocket* socket, QByteArray& received);
  void RaiseWindow();

  QString m_folder;
  std::unique_ptr<QLockFile> m_lock;
  QLocalServer* m_server = nullptr;
  QPointer<QWidget> m_window;
};

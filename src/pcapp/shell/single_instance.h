#pragma once

// One running application per user. The first instance holds a lock file
// and listens on a local socket (user access only), both in the user's
// runtime folder and named with the user id and
// "com.kelvo.desktop.SingleInstanceMutex". A later instance finds the lock
// held, sends "raise" to the socket and ends; the first raises its window.
// An instance that is closing stops listening but keeps the lock until its
// library is closed: a later instance that finds the lock held and nobody
// listening waits for it, and then runs. A lock left by a process that no
// longer runs (killed) is taken over. GUI thread only.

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
  // While the holder answers nobody (it is closing), waits for its lock,
  // running the event loop meanwhile, and emits `waiting` once as the wait
  // begins; a holder that neither answers nor lets go within `waitMs` is
  // logged, and this process runs without the lock.
  bool Acquire(int waitMs = kClosingWaitMs);

  // The quit has begun: a "raise" is no longer answered, and the lock is
  // kept until Release.
  void StopListening();

  // The window that a "raise" brings forward; none: a "raise" does nothing.
  void SetWindow(QWidget* window);
  QWidget* Window() const { return m_window; }

  // Closes the socket and releases the lock; a later Acquire may take it again.
  void Release();

  QString LockPath() const;
  QString SocketPath() const;

  // How long a start waits for an instance that is closing.
  static constexpr int kClosingWaitMs = 30000;

 signals:
  // A "raise" arrived while a window was set, after the window was raised.
  void raised();
  // Acquire found the lock held by an instance that is closing and waits.
  void waiting();

 private slots:
  void OnNewConnection();

 private:
  // `received`: what the peer has sent so far, kept with its connection.
  void OnReadable(QLocalSocket* socket, QByteArray& received);
  void RaiseWindow();
  // Sends "raise" to the holder; false when nobody listens.
  bool SendRaise() const;

  QString m_folder;
  std::unique_ptr<QLockFile> m_lock;
  QLocalServer* m_server = nullptr;
  QPointer<QWidget> m_window;
};

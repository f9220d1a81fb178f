#include "pcapp/shell/single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include "util/log.h"

namespace {

constexpr char kName[] = "com.kelvo.desktop.SingleInstanceMutex";
constexpr char kRaise[] = "raise";
constexpr qsizetype kRaiseLength = sizeof kRaise - 1;
// A peer that has not said "raise" by then is dropped.
constexpr int kPeerTimeoutMs = 2000;
// How long a second instance tries to reach the first.
constexpr int kSendTimeoutMs = 1000;
// How often a start that waits for a closing instance tries its lock.
constexpr int kRetryMs = 50;

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), m_folder(std::move(folder)) {
  if (m_folder.isEmpty()) m_folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::~SingleInstance() { Release(); }

QString SingleInstance::LockPath() const { return SocketPath() + ".lock"; }

QString SingleInstance::SocketPath() const {
  return QDir(m_folder).filePath(QString::number(getuid()) + '-' + QLatin1String(kName));
}

bool SingleInstance::Acquire(int waitMs) {
  if (m_lock) return true;
  auto lock = std::make_unique<QLockFile>(LockPath());
  // Age never makes the lock stale, only a holder that no longer runs.
  lock->setStaleLockTime(0);
  QElapsedTimer waited;
  while (!lock->tryLock(0)) {
    if (lock->error() != QLockFile::LockFailedError) {
      KLOG_ERROR("ostrevin", "Single-instance lock %s unavailable (error %d); starting anyway",
                 LockPath().toUtf8().constData(), int(lock->error()));
      return true;
    }
    if (SendRaise()) return false;
    // Held, and nobody listens: the holder is closing (or has only just
    // taken the lock, and listens in a moment).
    if (!waited.isValid()) {
      waited.start();
      KLOG_INFO("ostrevin", "Waiting for the instance that is closing to let go of %s",
                LockPath().toUtf8().constData());
      emit waiting();
    } else if (waited.elapsed() > waitMs) {
      KLOG_ERROR("ostrevin", "The instance holding %s neither answered nor let go within %d ms; starting anyway",
                 LockPath().toUtf8().constData(), waitMs);
      return true;
    }
    QEventLoop pause;
    QTimer::singleShot(kRetryMs, &pause, &QEventLoop::quit);
    pause.exec();
  }
  if (waited.isValid()) KLOG_INFO("ostrevin", "The instance that was closing let go after %lld ms", waited.elapsed());
  m_lock = std::move(lock);
  // The socket of a holder that died is still there; holding the lock, it is ours to replace.
  QLocalServer::removeServer(SocketPath());
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
  if (!m_server->listen(SocketPath())) {
    KLOG_ERROR("ostrevin", "Single-instance socket %s: %s", SocketPath().toUtf8().constData(),
               m_server->errorString().toUtf8().constData());
  }
  return true;
}

bool SingleInstance::SendRaise() const {
  QLocalSocket socket;
  socket.connectToServer(SocketPath());
  if (!socket.waitForConnected(kSendTimeoutMs)) return false;
  socket.write(kRaise, kRaiseLength);
  socket.waitForBytesWritten(kSendTimeoutMs);
  socket.disconnectFromServer();
  return true;
}

void SingleInstance::SetWindow(QWidget* window) { m_window = window; }

void SingleInstance::StopListening() {
  if (!m_server) return;
  m_server->close();
  delete m_server;
  m_server = nullptr;
}

void SingleInstance::Release() {
  StopListening();
  if (m_lock) {
    m_lock->unlock();
    m_lock.reset();
  }
}

void SingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = m_server ? m_server->nextPendingConnection() : nullptr) {
    // The bytes read so far live as long as the connection's handler.
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] { OnReadable(socket, *received); });
    QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
    OnReadable(socket, *received);
  }
}

void SingleInstance::OnReadable(QLocalSocket* socket, QByteArray& received) {
  // Only the bytes still missing from "raise" are read: a peer cannot make
  // the application buffer more than that, and reads never wait.
  if (received.size() < kRaiseLength) received += socket->read(kRaiseLength - received.size());
  if (socket->bytesAvailable() > 0 || !QByteArray(kRaise).startsWith(received)) {
    socket->abort();
    return;
  }
  if (received.size() < kRaiseLength) return;
  socket->abort();
  RaiseWindow();
}

void SingleInstance::RaiseWindow() {
  if (!m_window) return;
  m_window->showNormal();
  m_window->raise();
  m_window->activateWindow();
  m_window->update();
  emit raised();
}

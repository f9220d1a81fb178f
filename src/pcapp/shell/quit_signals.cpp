/*
 * Carries a signal from its handler, where very few calls are allowed, to the event loop: the
 * handler writes the signal's number into a pipe, and a socket notifier then wakes OnReadable,
 * which announces the number and quits.
 */
#include "pcapp/shell/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "util/log.h"

namespace {

// The pipe's ends; the write end is the only state the handler touches.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[2];
constexpr int kSignals[2] = {SIGINT, SIGTERM};

void OnQuitSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe already holds a request to quit.
  [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
  // Non-blocking, so the handler cannot hang on a full pipe.
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    KLOG_ERROR("ostrevin", "No quit-signal pipe (errno %d): SIGINT and SIGTERM end the application at once", errno);
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::OnReadable);
  struct sigaction action = {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

QuitSignals::~QuitSignals() {
  if (g_pipe[0] < 0) return;
  // The old handlers return before the pipe closes, so no later signal writes to a closed
  // descriptor.
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  delete m_notifier;
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::OnReadable() {
  unsigned char bytes[16];
  // Signals may have piled up; the last byte read is reported: 2 then 15 emits 15.
  const ssize_t n = read(g_pipe[0], bytes, sizeof bytes);
  if (n <= 0) return;
  emit received(bytes[n - 1]);
  QCoreApplication::quit();
}

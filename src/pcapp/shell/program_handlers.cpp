/*
 * Turns two process-wide events into output: a failed allocation becomes a raw write to standard
 * error and an abort, and a Qt message becomes a line in the application's log.
 */
#include "pcapp/shell/program_handlers.h"

#include <unistd.h>

#include <cstdlib>

#include <QString>

#include "util/log.h"

void OnOutOfMemory() {
  // write(2) allocates nothing, unlike the streams.
  static constexpr char kText[] = "Out of memory.\n";
  // sizeof counts the terminating zero, so one less is written: 15 bytes here.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kText, sizeof kText - 1);
  std::abort();
}

void QtMessageToLog(QtMsgType type, const QMessageLogContext&, const QString& text) {
  LogLevel level = kLogNone;
  switch (type) {
    case QtDebugMsg:
      return;
    case QtInfoMsg:
      level = kLogInfo;
      break;
    case QtWarningMsg:
      level = kLogWarn3;
      break;
    case QtCriticalMsg:
      level = kLogCritical;
      break;
    case QtFatalMsg:
      level = kLogEmergency;
      break;
  }
  // The text goes in as an argument, so a percent sign in it is not read as a format.
  LogPrintf(level, "ostrevin", __FILE__, __LINE__, "Qt/QML: %s", text.toUtf8().constData());
}

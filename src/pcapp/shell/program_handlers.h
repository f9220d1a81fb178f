#pragma once

// Process-wide handlers that the program installs before anything else runs.

#include <QtGlobal>

class QMessageLogContext;
class QString;

// Called by the allocator when an allocation fails: writes "Out of memory."
// and a line feed to standard error and aborts. Nothing else: the log and
// the dialogs would allocate.
[[noreturn]] void OnOutOfMemory();

// The framework's messages in the application's log (module "ostrevin"),
// each as "Qt/QML: <text>": debug messages are dropped, information is
// logged at INFO, warnings at WARN3, critical messages at CRITICAL and fatal
// ones at EMERGENCY (the framework then ends the process).
void QtMessageToLog(QtMsgType type, const QMessageLogContext& context, const QString& text);

#pragma once

// The QML module "com.kelvo.qml" 1.0: its native types (MouseWheelHandler,
// Spinner, ServerSession) and its QML files, kept in the resources under
// ":/ui" with the listing "qmldir" beside them; its images under ":/images".
// A file of the module loaded by address (qrc:/ui/main.qml) finds the others
// by the module's import, which the engine resolves through the import path
// "qrc:/".

class QQmlEngine;

// Registers the native types; once per process, any number of calls.
void RegisterKelvoQmlModule();
// Adds "qrc:/" to the engine's import path, so that `import com.kelvo.qml`
// finds the module in the resources.
void AddKelvoQmlImportPath(QQmlEngine& engine);

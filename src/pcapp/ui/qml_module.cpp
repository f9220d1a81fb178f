#include "pcapp/ui/qml_module.h"

#include <mutex>

#include <QQmlEngine>

// Written by the module's type registrar.
void qml_register_types_com_kelvo_qml();

void RegisterKelvoQmlModule() {
  static std::once_flag once;
  std::call_once(once, [] { qml_register_types_com_kelvo_qml(); });
}

void AddKelvoQmlImportPath(QQmlEngine& engine) {
  // Qt 6.4 looks for modules in the resources only where it is told to.
  engine.addImportPath(QStringLiteral("qrc:/"));
}

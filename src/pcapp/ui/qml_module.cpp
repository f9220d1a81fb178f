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

#if defined(KELVO_ASAN)
// Qt Quick 6.4 keeps the textures of Image items, and the images behind
// them, in its render context's cache past the end of the windows and of the
// engine: they go only with the process. The leak checker is told so; the
// unwinder it needs for whole stacks is the slow one, since the Qt
// libraries have no frame pointers.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:QSGRenderContext::textureForFactory\n"
         "leak:QQuickTextureFactory::textureFactoryForImage\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

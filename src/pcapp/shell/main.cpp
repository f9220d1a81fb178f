// The program kelvo.

#include <QCoreApplication>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "pcapp/shell/program.h"
#include "pcapp/ui/web_profiles.h"

int main(int argc, char** argv) {
  // The embedded browser shares the views' graphics contexts; both must be
  // set up before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QtWebEngineQuick::initialize();
  return RunKelvo(argc, argv, DeleteWebProfileCookies);
}

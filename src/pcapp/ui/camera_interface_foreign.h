#pragma once

// The camera item as the QML type CameraInterface: the class lives with the
// camera link, below the interface, and joins the module from here.

#include <QtQml/qqmlregistration.h>

#include "pcapp/camera/camera_interface.h"

struct CameraInterfaceForeign {
  Q_GADGET
  QML_FOREIGN(CameraInterface)
  QML_NAMED_ELEMENT(CameraInterface)
};

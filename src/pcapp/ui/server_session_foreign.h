#pragma once

// The web-service session as the QML type ServerSession: the class lives in
// kelvo_server, below the interface, and joins the module from here.

#include <QtQml/qqmlregistration.h>

#include "pcapp/server/server_session.h"

struct ServerSessionForeign {
  Q_GADGET
  QML_FOREIGN(ServerSession)
  QML_NAMED_ELEMENT(ServerSession)
};

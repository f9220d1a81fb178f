/*
 * Unwraps the session object QML passes in and forwards the call to it.
 */
#include "pcapp/server/locale_helper.h"

#include "pcapp/server/server_session.h"

void LocaleHelper::getCountriesList(QVariant serverSession) {
  if (auto* session = qobject_cast<ServerSession*>(serverSession.value<QObject*>())) session->GetCountryList();
}

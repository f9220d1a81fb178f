/*
 * Searches the object tree below the root recursively, the root itself excluded, and asks each
 * profile's cookie store to delete everything.
 */
#include "pcapp/ui/web_profiles.h"

#include <QObject>
#include <QQuickWebEngineProfile>
#include <QWebEngineCookieStore>

void DeleteWebProfileCookies(QObject* root) {
  if (!root) return;
  for (QQuickWebEngineProfile* profile : root->findChildren<QQuickWebEngineProfile*>()) {
    if (QWebEngineCookieStore* cookies = profile->cookieStore()) cookies->deleteAllCookies();
  }
}

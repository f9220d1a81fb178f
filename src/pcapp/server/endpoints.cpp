/*
 * Builds the web addresses, time limits and size caps that requests work with. FromSettings starts
 * from Defaults and lets an address or number from the settings replace its default only after a
 * check, so a bad entry leaves a usable value in place. The address methods then join fixed paths
 * to the stored strings without looking at them, so they rely on the slash rule applied while
 * reading and followed by hand in the defaults.
 */
#include "pcapp/server/endpoints.h"

#include <limits>

#include <QSettings>
#include <QUrl>

#include "util/log.h"

namespace {


// Text without a scheme, such as "kelvo.example/x", parses as a valid relative URL, so validity
// alone is not enough: the scheme and host tests are what refuse it.
bool IsWebAddress(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  return url.isValid() && (url.scheme() == "https" || url.scheme() == "http") && !url.host().isEmpty();
}

// End: the address must end with a slash; None: it must not; Keep: as given.
enum class Slash { End, None, Keep };

// Leaves the address untouched when the key is absent or the text is refused, so the caller must
// fill in the default first. Blank text clears the address only with mayBeEmpty; otherwise it
// fails the address check and is logged.
void ReadAddress(QSettings& settings, const char* key, Slash slash, bool mayBeEmpty, QString& address) {
  const QVariant value = settings.value(key);
  if (!value.isValid()) return;
  QString text = value.toString().trimmed();
  if (text.isEmpty() && mayBeEmpty) {
    address.clear();
    return;
  }
  if (!IsWebAddress(text)) {
    KLOG_WARN(kAppLogModule, "Endpoints/%s is not an http or https address; the default is used", key);
    return;
  }
  if (slash == Slash::End && !text.endsWith('/')) text += '/';
  if (slash == Slash::None) {
    while (text.endsWith('/')) text.chop(1);
  }
  address = text;
}

template <typename Number>
void ReadPositive(QSettings& settings, const char* key, Number& number) {
  const QVariant value = settings.value(key);
  if (!value.isValid()) return;
  bool ok = false;
  const qlonglong read = value.toLongLong(&ok);
  // The upper bound keeps the cast below from changing the value: 3000000000 fits qlonglong but
  // exceeds an int's 2147483647, so it is refused for a timeout yet accepted for a qint64 cap.
  if (!ok || read <= 0 || read > std::numeric_limits<Number>::max()) {
    KLOG_WARN(kAppLogModule, "Endpoints/%s is not a positive number; the default is used", key);
    return;
  }
  number = static_cast<Number>(read);
}

}  // namespace

QString Endpoints::CameraUpdate() const { return mainService + "camera-update"; }

QString Endpoints::Analytics() const { return analyticsHost + "/analytics/desktop"; }

QString Endpoints::FacebookOAuthDialog() const { return facebookSite + "dialog/oauth"; }

QString Endpoints::FacebookProfile() const { return facebookSite + "profile.php?id="; }

QVariantMap Endpoints::ViewAddresses() const {
  return {{"picturesSite", picturesSite},
          {"facebookOAuthDialog", FacebookOAuthDialog()},
          {"facebookLoginSuccess", facebookLoginSuccess},
          {"facebookProfile", FacebookProfile()}};
}

// Fields not set here keep their initial state: no log upload address, empty application ids, and
// the limits given in the struct.
Endpoints Endpoints::Defaults() {
  Endpoints endpoints;
  endpoints.mainService = "https://services.kelvo.example/";
  endpoints.picturesSite = "https://pictures.kelvo.example/";
  endpoints.analyticsHost = "https://analytics.kelvo.example";
  endpoints.graphBase = "https://graph.facebook.com/";
  endpoints.facebookSite = "https://www.facebook.com/";
  endpoints.facebookLoginSuccess = "https://www.facebook.com/connect/login_success.html";
  endpoints.makerSite = "https://kelvo.example";
  return endpoints;
}

Endpoints Endpoints::FromSettings() {
  Endpoints endpoints = Defaults();
  QSettings settings;
  settings.beginGroup("Endpoints");
  ReadAddress(settings, "mainService", Slash::End, false, endpoints.mainService);
  ReadAddress(settings, "picturesSite", Slash::End, false, endpoints.picturesSite);
  ReadAddress(settings, "analyticsHost", Slash::None, false, endpoints.analyticsHost);
  ReadAddress(settings, "graphBase", Slash::End, false, endpoints.graphBase);
  ReadAddress(settings, "makerSite", Slash::None, false, endpoints.makerSite);
  ReadAddress(settings, "facebookSite", Slash::End, false, endpoints.facebookSite);
  ReadAddress(settings, "facebookLoginSuccess", Slash::Keep, false, endpoints.facebookLoginSuccess);
  ReadAddress(settings, "logUpload", Slash::Keep, true, endpoints.logUpload);
  // The application ids are taken unchecked; an absent key gives an empty string, which equals the
  // default.
  endpoints.facebookAppIdQuintarn = settings.value("facebookAppIdQuintarn").toString();
  endpoints.facebookAppIdStaging = settings.value("facebookAppIdStaging").toString();
  endpoints.facebookAppIdProduction = settings.value("facebookAppIdProduction").toString();
  ReadPositive(settings, "inactivityTimeoutMs", endpoints.inactivityTimeoutMs);
  ReadPositive(settings, "deadlineMs", endpoints.deadlineMs);
  ReadPositive(settings, "jsonReplyCapBytes", endpoints.jsonReplyCapBytes);
  ReadPositive(settings, "firmwareCapBytes", endpoints.firmwareCapBytes);
  settings.endGroup();
  return endpoints;
}

/*
 * Turns one GET into a list of names. Start sends it; NetworkFinished parses the reply, then
 * signals the end of the request and the result, in that order.
 */
#include "pcapp/server/locale_request.h"

#include <exception>
#include <utility>

#include <QStringList>

#include "pcapp/server/reply_readers.h"
#include "util/log.h"

LocaleRequest::LocaleRequest(IRequestSession* session, QString address) : ServerRequest(session, std::move(address)) {
  SetAuthenticationDemand(AuthenticationDemand::Fail);
}

void LocaleRequest::Start() { Get(BaseAddress() + "api/v1/utilities/countries.json"); }

void LocaleRequest::Cancel() {}

void LocaleRequest::NetworkFinished() {
  // Declared outside the try, so the names appended before a throw are still there for the
  // delivery below.
  QStringList names;
  try {
    ReadCountryList(ReadReplyBody(), names);
  } catch (const std::exception& e) {
    KLOG_ERROR("ostrevin", "LocaleRequest network finished error: %s", e.what());
  }
  EmitComplete();
  QVariantList countries;
  countries.reserve(names.size());
  for (const QString& name : names) countries.append(name);
  emit LocalePopulated(countries);
}

void LocaleRequest::NetworkError(QNetworkReply::NetworkError code) {
  // The reply's end follows and delivers what there is.
  KLOG_ERROR("ostrevin", "[Locale Request] QNetworkReply::NetworkError code: %i", int(code));
}

#pragma once

// Asks the web service for the country list on behalf of the registration
// form; the shell exposes it to QML as "localeHelper". The answer reaches QML
// through the session's own localeSuccessful signal.

#include <QObject>
#include <QVariant>

class LocaleHelper : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Starts the session's country-list request when the variant holds a
  // ServerSession; anything else does nothing.
  Q_INVOKABLE void getCountriesList(QVariant serverSession);
};

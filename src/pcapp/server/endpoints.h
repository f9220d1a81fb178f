#pragma once

// Where the web requests go and how long they may take: the settings group
// "Endpoints" of the application's settings, every value with a built-in
// default. The default hosts lie under the reserved ".example" domain, so a
// build that nobody configured sends no password to anybody; the Graph base is
// Facebook's public one and the Facebook application ids are empty.

#include <QString>
#include <QVariantMap>
#include <QtGlobal>

struct Endpoints {
  // Address of the main web service, ending with a slash ("mainService").
  QString mainService;
  // Address of the pictures web site, ending with a slash ("picturesSite").
  QString picturesSite;
  // Address of the analytics host, without a trailing slash ("analyticsHost").
  QString analyticsHost;
  // Base address of Facebook's Graph API, ending with a slash ("graphBase").
  QString graphBase;
  // The maker's web site, without a trailing slash ("makerSite"): its host is
  // the organisation's domain, and the update and support pages lie under it.
  QString makerSite;
  // Address the log files are posted to; empty: none ("logUpload").
  QString logUpload;
  // Facebook's web site, ending with a slash ("facebookSite"): its OAuth
  // dialog and its profile pages lie under it.
  QString facebookSite;
  // The page Facebook's OAuth dialog sends the browser to with the access
  // token, or the refusal, in the address ("facebookLoginSuccess").
  QString facebookLoginSuccess;
  // Facebook application ids: of "quintarn" and "localhost", of "staging", and
  // of "production" and every other server name.
  QString facebookAppIdQuintarn;
  QString facebookAppIdStaging;
  QString facebookAppIdProduction;
  // A request whose reply shows no progress for this long fails as timed out
  // ("inactivityTimeoutMs").
  int inactivityTimeoutMs = 30000;
  // A request other than a file transfer that is not done this long after it
  // was sent fails as timed out ("deadlineMs").
  int deadlineMs = 120000;
  // A JSON reply longer than this fails as too large ("jsonReplyCapBytes").
  qint64 jsonReplyCapBytes = qint64(8) << 20;
  // A firmware image longer than this fails the download ("firmwareCapBytes").
  qint64 firmwareCapBytes = qint64(1) << 30;

  // The camera-update endpoint: the main web service followed by "camera-update".
  QString CameraUpdate() const;
  // The analytics endpoint: the analytics host followed by "/analytics/desktop".
  QString Analytics() const;
  // Facebook's OAuth dialog: the Facebook site followed by "dialog/oauth".
  QString FacebookOAuthDialog() const;
  // The start of a Facebook profile page's address, to which the user id is
  // appended: the Facebook site followed by "profile.php?id=".
  QString FacebookProfile() const;

  // The addresses the views open or watch, as the QML context property
  // "endpoints": picturesSite, facebookOAuthDialog, facebookLoginSuccess and
  // facebookProfile.
  QVariantMap ViewAddresses() const;

  // The built-in defaults.
  static Endpoints Defaults();
  // The defaults overridden by the group "Endpoints" of the default settings.
  // An address that is not an absolute http or https address, and a time or
  // size that is not a positive number, keeps its default (with a warning in
  // the log); a missing slash at the end of an address that needs one is added.
  static Endpoints FromSettings();
};

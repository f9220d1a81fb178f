#pragma once

// The account data of a successful sign-in or registration. Passed by const
// reference over direct connections within one thread; not registered for
// queued signals.

#include <QString>

struct LoginResponseData {
  QString userId;      // the account's numeric id as decimal text
  QString authToken;   // sent by later requests as "auth_token"
  QString fullName;    // the name shown for the signed-in user
  QString requestUid;  // uid of the request that produced the data
  QString avatarUrl;   // empty after a registration
  int networkError = 0;  // a QNetworkReply error code; 0 in every record the requests emit
};

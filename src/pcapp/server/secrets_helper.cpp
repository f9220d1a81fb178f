// Runs the session against the desktop's credential store for
// secrets_test.py, in a process of its own (so that the store sees the
// environment the test gives it):
//   secrets_helper save TOKEN FACEBOOK_TOKEN   signs in with these tokens, saves
//   secrets_helper load                        prints "token=..." and "facebook=..." of the stored sign-in
//   secrets_helper logout                      signs out (the stored tokens go)

#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QGuiApplication>

#include "pcapp/server/login_response_data.h"
#include "pcapp/server/server_session.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  QCoreApplication::setOrganizationName("Kelvo, Inc.");
  QCoreApplication::setApplicationName("Kelvo");
  {
    ServerSession session;
    if (std::strcmp(argv[1], "save") == 0 && argc == 4) {
      LoginResponseData data;
      data.userId = "1234567";
      data.authToken = QString::fromUtf8(argv[2]);
      data.fullName = "Ann Lee";
      data.avatarUrl = "https://pictures.kelvo.example/ann.png";
      session.LoginSuccessful(data);
      session.SetFacebookCredentials("fb-1", QString::fromUtf8(argv[3]));
      session.SetFacebookIdentity("fb-1", "ann.lee", "Ann Lee", "ann@example.com");
    } else if (std::strcmp(argv[1], "load") == 0) {
      session.initialize();
      std::printf("token=%s\nfacebook=%s\n", session.GetAuthToken().toUtf8().constData(),
                  session.facebookAccessToken().toUtf8().constData());
    } else if (std::strcmp(argv[1], "logout") == 0) {
      session.initialize();
      session.logout();
    } else {
      return 2;
    }
  }
  return 0;
}

#pragma once

// The network-access-manager factory of the QML engine and of the session:
// every manager it creates gets a cookie jar of its own, and all those jars can
// be emptied at once (on sign-out, and before Facebook's sign-in page loads).

#include <memory>
#include <mutex>
#include <vector>

#include <QNetworkCookieJar>
#include <QPointer>
#include <QQmlNetworkAccessManagerFactory>

class QNetworkAccessManager;

// A cookie jar whose cookies can be dropped. A jar made by a NetworkFactory
// leaves the factory's list when it is destroyed.
class ClearableCookieJar : public QNetworkCookieJar {
  Q_OBJECT

 public:
  struct JarList;
  explicit ClearableCookieJar(std::weak_ptr<JarList> list = {});
  ~ClearableCookieJar() override;

 public slots:
  // Replaces every cookie of the jar by none.
  void Clear();

 private:
  std::weak_ptr<JarList> m_list;
};

class NetworkFactory : public QQmlNetworkAccessManagerFactory {
 public:
  NetworkFactory();
  NetworkFactory(const NetworkFactory&) = delete;
  NetworkFactory& operator=(const NetworkFactory&) = delete;
  // Drops the list; deletes no jar and no manager.
  ~NetworkFactory() override;

  // A new manager with that parent and a new jar of its own, remembered by the
  // factory. Any thread may call it.
  QNetworkAccessManager* create(QObject* parent) override;
  // Gives an existing manager a new jar of its own, remembered like those of
  // create (the manager takes the jar over).
  void GiveCookieJar(QNetworkAccessManager* manager);
  // Empties every live jar and forgets the jars that no longer exist. A jar of
  // another thread is emptied in its own thread, before that thread's next event.
  void ClearCookies();
  // The number of jars the factory remembers.
  int JarCount() const;

 private:
  std::shared_ptr<ClearableCookieJar::JarList> m_jars;
};

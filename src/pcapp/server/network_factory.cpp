#include "pcapp/server/network_factory.h"

#include <algorithm>

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QThread>

struct ClearableCookieJar::JarList {
  std::mutex mutex;  // guards jars
  std::vector<QPointer<ClearableCookieJar>> jars;  // in creation order
};

ClearableCookieJar::ClearableCookieJar(std::weak_ptr<JarList> list) : m_list(std::move(list)) {}

ClearableCookieJar::~ClearableCookieJar() {
  // Leave the list before the object goes: ClearCookies, on another thread,
  // holds the lock while it empties the jars, so it never meets one half destroyed.
  if (const auto list = m_list.lock()) {
    std::lock_guard lock(list->mutex);
    std::erase_if(list->jars, [this](const QPointer<ClearableCookieJar>& jar) { return jar.data() == this; });
  }
}

void ClearableCookieJar::Clear() { setAllCookies({}); }

NetworkFactory::NetworkFactory() : m_jars(std::make_shared<ClearableCookieJar::JarList>()) {}

NetworkFactory::~NetworkFactory() = default;

QNetworkAccessManager* NetworkFactory::create(QObject* parent) {
  auto* manager = new QNetworkAccessManager(parent);
  GiveCookieJar(manager);
  return manager;
}

void NetworkFactory::GiveCookieJar(QNetworkAccessManager* manager) {
  auto* jar = new ClearableCookieJar(m_jars);
  {
    std::lock_guard lock(m_jars->mutex);
    m_jars->jars.emplace_back(jar);
  }
  // The manager takes the jar over: it is deleted with the manager.
  manager->setCookieJar(jar);
}

void NetworkFactory::ClearCookies() {
  std::lock_guard lock(m_jars->mutex);
  auto& jars = m_jars->jars;
  for (auto it = jars.begin(); it != jars.end();) {
    ClearableCookieJar* jar = it->data();
    if (!jar) {
      it = jars.erase(it);
      continue;
    }
    if (jar->thread() == QThread::currentThread()) {
      jar->Clear();
    } else {
      // By name: the framework then carries the whole call through its own queue.
      QMetaObject::invokeMethod(jar, "Clear", Qt::QueuedConnection);
    }
    ++it;
  }
}

int NetworkFactory::JarCount() const {
  std::lock_guard lock(m_jars->mutex);
  return int(m_jars->jars.size());
}

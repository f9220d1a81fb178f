/*
 * Keeps non-owning request pointers with their uids under one mutex, and posts calls to objects of
 * other threads. Add tests the session under the lock that Close takes, so no request can slip in
 * after closing. Remove and Take both erase the entry, so whichever comes second does not find it.
 */
#include "pcapp/server/request_list.h"

#include <algorithm>
#include <cassert>

#include <QMetaMethod>
#include <QMetaObject>

#include "util/log.h"

void PostMethodCall(QObject* object, const QMetaObject& meta, const char* signature) {
  const int index = meta.indexOfMethod(signature);
  if (index < 0) {
    // A misspelt or unnormalised signature would drop the call in silence,
    // and whatever waited for it would wait for ever.
    KLOG_ERROR("ostrevin", "PostMethodCall: %s has no method %s", meta.className(), signature);
    assert(!"PostMethodCall: no such method");
    return;
  }
  // Queued even within the object's own thread, so the call has not run yet when this returns.
  meta.method(index).invoke(object, Qt::QueuedConnection);
}

RequestList::RequestList(IRequestSession* session, QThread* sessionThread)
    : m_session(session), m_sessionThread(sessionThread) {}

bool RequestList::Add(ServerRequest* request, const QString& uid) {
  std::lock_guard lock(m_mutex);
  if (!m_session) return false;
  m_requests.push_back({request, uid});
  return true;
}

bool RequestList::Remove(ServerRequest* request) {
  std::lock_guard lock(m_mutex);
  const auto it =
      std::find_if(m_requests.begin(), m_requests.end(), [&](const Entry& entry) { return entry.request == request; });
  if (it == m_requests.end()) return false;
  m_requests.erase(it);
  return true;
}

// With equal uids the earliest added goes first. The lock ends on return, so the list no longer
// holds back the request's destruction.
ServerRequest* RequestList::Take(const QString& uid) {
  std::lock_guard lock(m_mutex);
  const auto it =
      std::find_if(m_requests.begin(), m_requests.end(), [&](const Entry& entry) { return entry.uid == uid; });
  if (it == m_requests.end()) return nullptr;
  ServerRequest* request = it->request;
  m_requests.erase(it);
  return request;
}

QStringList RequestList::Uids() const {
  std::lock_guard lock(m_mutex);
  QStringList uids;
  for (const Entry& entry : m_requests) uids.append(entry.uid);
  return uids;
}

#pragma once

// The session's list of started requests, in start order, shared by the
// session and every request it lists. A request leaves it when it completes
// and, at the latest, when it is destroyed; both need the list only, so they
// stay safe after the session has gone (a camera thread's request can outlive
// it). The session closes the list when it goes: from then on the list is
// empty, adds nothing and tells no session anything.
//
// Every member locks the list. While a caller holds the lock (ForEach, Close,
// TellSession), no listed request can be destroyed, since its destructor waits
// for the lock to leave the list; the caller may post to a request of another
// thread then, but must not call its virtual functions (its destruction may
// already have begun).

#include <mutex>
#include <vector>

#include <QString>
#include <QStringList>

class IRequestSession;
class QMetaObject;
class QObject;
class QThread;
class ServerRequest;

// Posts a call of the method `signature` (normalised, as "Cancel()") of
// `object`, of class `meta` or a subclass, to the object's thread. The method
// is found in `meta`, not through the object, whose virtual functions another
// thread must not touch while it may be in destruction; the call itself
// dispatches virtually in the object's thread. A signature that `meta` does
// not have is a fault of the caller: it asserts, and where assertions are
// off, logs an error line and posts nothing.
void PostMethodCall(QObject* object, const QMetaObject& meta, const char* signature);

class RequestList {
 public:
  // `session` lives in `sessionThread`.
  RequestList(IRequestSession* session, QThread* sessionThread);
  RequestList(const RequestList&) = delete;
  RequestList& operator=(const RequestList&) = delete;

  // Lists the request under its uid; false (and nothing listed) once the list
  // is closed.
  bool Add(ServerRequest* request, const QString& uid);
  // Takes the request off the list; false when it was not listed.
  bool Remove(ServerRequest* request);
  // Takes the first request of this uid off the list and returns it, or null.
  ServerRequest* Take(const QString& uid);
  QStringList Uids() const;
  // Calls `visit(request)` for each listed request, under the lock.
  template <typename Visit>
  void ForEach(Visit visit) const {
    std::lock_guard lock(m_mutex);
    for (const Entry& entry : m_requests) visit(entry.request);
  }
  // Forgets the session and empties the list, calling `visit(request)` for
  // each request still listed, under the lock.
  template <typename Visit>
  void Close(Visit visit) {
    std::lock_guard lock(m_mutex);
    m_session = nullptr;
    for (const Entry& entry : m_requests) visit(entry.request);
    m_requests.clear();
  }
  // Calls `tell(session)` under the lock unless the list is closed. The
  // session runs in another thread than the caller's: `tell` posts to it or
  // uses its thread-safe members only.
  template <typename Tell>
  void TellSession(Tell tell) const {
    std::lock_guard lock(m_mutex);
    if (m_session) tell(*m_session);
  }
  QThread* SessionThread() const { return m_sessionThread; }

 private:
  struct Entry {
    ServerRequest* request;
    QString uid;
  };

  mutable std::mutex m_mutex;  // guards m_session and m_requests
  IRequestSession* m_session;
  QThread* const m_sessionThread;
  std::vector<Entry> m_requests;
};

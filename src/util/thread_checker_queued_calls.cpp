// Linked into every test program of the thread checker's build. A queued
// call crosses threads through Qt's posted-event queue, whose lock the checker
// cannot see (Qt is not built with it, and its mutex is a bare futex). The
// checker then takes a worker's results, and Qt's copies of them that the
// emission puts in the event, as racing with the receiver that unpacks them.
// Here every emission ends with a release of one address, and a queued call
// is delivered only once no other thread is inside an emission (or after a
// short wait), with an acquire of that address: the order the queue's lock
// gives, and a little more.
//
// The order is as wide as the one address: everything a thread did before
// the end of any emission comes before any later queued call, so a race whose
// two sides are split only by an emission and an unrelated call goes unseen.

#include <QCoreApplication>
#include <QEvent>
#include <atomic>
#include <chrono>
#include <sanitizer/tsan_interface.h>
#include <thread>

// Qt's hooks around each emission, as its own debugging tools install them
// (declared by Qt in a header it does not install).
struct QSignalSpyCallbackSet {
  using BeginCallback = void (*)(QObject* caller, int signalOrMethodIndex, void** argv);
  using EndCallback = void (*)(QObject* caller, int signalOrMethodIndex);
  BeginCallback signal_begin_callback;
  BeginCallback slot_begin_callback;
  EndCallback signal_end_callback;
  EndCallback slot_end_callback;
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callbackSet);

// The checker's own annotations (its library defines them).
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);

namespace {

using namespace std::chrono_literals;

// A delivery waits this long at most for another thread's emission to end: a
// directly connected slot may itself wait for the receiving thread.
constexpr auto kLongestWait = 20ms;

char queuedCallOrder;
std::atomic<int> threadsEmitting{0};
thread_local int emissionDepth = 0;

void EmissionBegins(QObject*, int, void**) {
  if (emissionDepth++ == 0) threadsEmitting.fetch_add(1);
}

void EmissionEnds(QObject*, int) {
  __tsan_release(&queuedCallOrder);
  if (--emissionDepth == 0) threadsEmitting.fetch_sub(1);
}

// Called before every event is delivered, on the receiver's thread; data is
// {receiver, event, result}. False lets the delivery go on.
bool BeforeDelivery(void** data) {
  // The event may be one that an emission is still making: its type is
  // read before the order is taken.
  AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
  const QEvent::Type type = static_cast<QEvent*>(data[1])->type();
  AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
  if (type != QEvent::MetaCall) return false;
  const int own = emissionDepth > 0 ? 1 : 0;
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  while (threadsEmitting.load() > own && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  __tsan_acquire(&queuedCallOrder);
  return false;
}

QSignalSpyCallbackSet callbacks{EmissionBegins, nullptr, EmissionEnds, nullptr};

const bool installed = [] {
  qt_register_signal_spy_callbacks(&callbacks);
  return QInternal::registerCallback(QInternal::EventNotifyCallback, BeforeDelivery);
}();

}  // namespace

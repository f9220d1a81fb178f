#pragma once

// The model thread's share of each turn of its event loop for changes posted
// from other threads. At start-up every story of a large library gets its
// pictures in a posted call of its own, and the views build an item for each
// picture as the rows come in: run back to back, those calls would hold the
// interface for seconds, with no input, timer or frame between them. Once
// the calls of one turn have run for a slice, the others wait for the next
// turn (the first call of a turn always runs, so that every turn gets on).
// The slice is short (8 ms) within a second of the user's last input, so
// that clicks, keys and scrolling are answered at once, and longer (50 ms)
// otherwise: every turn that changes the scene draws a frame after it, and
// while nobody acts most of what a large library builds lies off-screen, so
// fewer, longer turns build it in a fraction of the frames and the time.
// Model's thread only.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <functional>

#include "util/thread_checker.h"

namespace ApplySlice {

constexpr qint64 kSliceNs = 8'000'000;
constexpr qint64 kIdleSliceNs = 50'000'000;
constexpr qint64 kInputRecentNs = 1'000'000'000;

// Notes the time of each input event the application gets.
class InputWatch : public QObject {
 public:
  InputWatch() { clock.start(); }
  bool eventFilter(QObject*, QEvent* event) override {
    // Every event passes here before its delivery, also one another thread
    // posted, which the event queue's lock hands over only at the delivery.
    switch (ThreadChecker::Unseen([event] { return event->type(); })) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TabletPress:
        lastInputNs = clock.nsecsElapsed();
        break;
      default:
        break;
    }
    return false;
  }
  QElapsedTimer clock;
  qint64 lastInputNs = -kInputRecentNs;
};

struct State {
  qint64 spentNs = 0;
  // The scope running now, if any.
  bool inScope = false;
  QElapsedTimer scope;
  int deferred = 0;
  QAbstractEventDispatcher* dispatcher = nullptr;
  InputWatch* input = nullptr;
};

inline State& Current() {
  thread_local State state;
  return state;
}

// This turn's slice: the short one within a second of the last input.
inline qint64 SliceNs(State& state) {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application || application->thread() != QThread::currentThread()) return kSliceNs;
  if (!state.input) {
    state.input = new InputWatch;  // lives as long as the process
    application->installEventFilter(state.input);
  }
  return state.input->clock.nsecsElapsed() - state.input->lastInputNs < kInputRecentNs ? kSliceNs : kIdleSliceNs;
}

// Whether this turn's slice is spent; a new turn starts a new slice.
inline bool Spent() {
  State& state = Current();
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher != state.dispatcher) {
    state.dispatcher = dispatcher;
    state.spentNs = 0;
    if (dispatcher) QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [] { Current().spentNs = 0; });
  }
  return state.spentNs + (state.inScope ? state.scope.nsecsElapsed() : 0) >= SliceNs(state);
}

// Adds the time of its scope to this turn's slice (an inner scope adds
// nothing of its own).
class Scope {
 public:
  Scope() : m_outer(!Current().inScope) {
    if (!m_outer) return;
    Current().inScope = true;
    Current().scope.start();
  }
  ~Scope() {
    if (!m_outer) return;
    State& state = Current();
    state.spentNs += state.scope.nsecsElapsed();
    state.inScope = false;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  const bool m_outer;
};

// Runs the calls deferred below; lives on the model's thread for the process.
class DeferredCalls : public QObject {
 public:
  static constexpr QEvent::Type kCall = QEvent::Type(QEvent::User + 0x5ca1);
  struct Call : QEvent {
    struct Pending {
      Pending() { ++Current().deferred; }
      ~Pending() { --Current().deferred; }
      Pending(const Pending&) = delete;
      Pending& operator=(const Pending&) = delete;
    };
    explicit Call(std::function<void()> f) : QEvent(kCall), run(std::move(f)) {}
    std::function<void()> run;
    Pending pending;
  };
  static DeferredCalls* Instance() {
    thread_local DeferredCalls* calls = new DeferredCalls;  // lives as long as the thread
    return calls;
  }
  bool event(QEvent* event) override {
    if (event->type() != kCall) return QObject::event(event);
    static_cast<Call*>(event)->run();
    return true;
  }
};

// Calls `call` on `receiver` in a later turn of the event loop, counted as
// deferred until then (or until the call goes with its receiver). A call of
// low priority waits behind every other deferred call: a library's next
// group of stories goes after the stories' pictures that came meanwhile, so
// that the first stories show their pictures before the last ones are made.
template <class Receiver, class Run>
void Defer(Receiver* receiver, Run call, int priority = Qt::NormalEventPriority) {
  QPointer<Receiver> guard(receiver);
  QCoreApplication::postEvent(DeferredCalls::Instance(), new DeferredCalls::Call([guard, call] {
                                if (guard) call(guard.data());
                              }),
                              priority);
}

// The posted calls waiting for a later turn (for tests that wait until the
// models caught up).
inline int Deferred() { return Current().deferred; }

}  // namespace ApplySlice

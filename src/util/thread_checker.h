#pragma once

// Qt is not built with the thread checker, so the hand-offs it makes under
// its own locks (a runnable taken from QThreadPool's queue, a queued signal
// taken from the event queue) are invisible to it, and what one thread wrote
// before the hand-off looks unordered with what the next one reads. At those
// points this code tells the checker about the hand-off; in other builds
// these do nothing.

#if defined(KELVO_TSAN)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace ThreadChecker {

// Before handing `object` to another thread through Qt.
inline void HandOff([[maybe_unused]] const void* object) {
#if defined(KELVO_TSAN)
  __tsan_release(const_cast<void*>(object));
#endif
}

// On the thread that takes `object` over.
inline void TakeOver([[maybe_unused]] const void* object) {
#if defined(KELVO_TSAN)
  __tsan_acquire(const_cast<void*>(object));
#endif
}

// The reads of `read`, unseen by the checker: for a look at an object that a
// lock of the framework hands over, which the checker cannot see, before the
// framework takes the order (an event filter of the application sees every
// event, those other threads post among them, ahead of its delivery).
template <typename Read>
auto Unseen(Read read) {
#if defined(KELVO_TSAN)
  AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
  auto value = read();
  AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
  return value;
#else
  return read();
#endif
}

}  // namespace ThreadChecker

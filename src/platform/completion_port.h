#pragma once

// A completion port over epoll: one thread drains it, other threads may post
// to it. Stream reads, writes and accepts on non-blocking descriptors are
// started here and finish as packets in the port's queue, in the order they
// finished; descriptors that only need a readiness callback (a monitor, a
// signal descriptor, a device) are watched, and timers run at their deadline.
// Every started operation ends in exactly one packet, also when its descriptor
// is detached first (then with ECANCELED), so the record it names must live
// until that packet has been taken.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace Platform {

// The block a started operation names; the caller's operation record derives
// from it, so the record is found again from the packet.
struct Overlapped {
  // The connected descriptor of a finished accept (non-blocking, close-on-exec).
  int acceptedFd = -1;
};

class CompletionPort {
 public:
  struct Packet {
    Overlapped* overlapped = nullptr;
    std::uintptr_t key = 0;
    std::uint32_t bytes = 0;
    // 0 for success, else the errno of the failure. A peer that closed the
    // stream reads as EPIPE.
    int error = 0;
  };
  using Clock = std::chrono::steady_clock;
  using TimerId = std::uint64_t;

  // Throws SystemError "CreateIoCompletionPort() failed." when epoll or its
  // wake-up descriptor cannot be made.
  CompletionPort();
  CompletionPort(const CompletionPort&) = delete;
  CompletionPort& operator=(const CompletionPort&) = delete;
  ~CompletionPort();

  // Any thread: queues a packet behind those already queued.
  void Post(Overlapped* overlapped, std::uintptr_t key, std::uint32_t bytes, int error = 0);

  // The next packet; in between, runs readiness callbacks and due timers.
  // Waits without limit for a negative timeout, else at most that long, and
  // answers nothing when the time is up.
  std::optional<Packet> Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

  // Registers a non-blocking stream descriptor for Read, Write and Accept.
  // False with errno when epoll refuses it.
  bool Attach(int fd);
  // Forgets the descriptor: every operation still started on it finishes with
  // ECANCELED. The caller closes it afterwards.
  void Detach(int fd);

  // Starts reading up to `length` bytes (at least 1). The packet carries the
  // count read; end of stream and a reset finish with EPIPE. False with errno
  // (EBADF for a descriptor not attached, EBUSY when a read is already started)
  // when nothing was started.
  bool Read(int fd, void* buffer, std::uint32_t length, Overlapped* overlapped);
  // Starts writing all `length` bytes; the packet comes when the last byte went
  // out or the write failed (EPIPE when the peer is gone).
  bool Write(int fd, const void* buffer, std::uint32_t length, Overlapped* overlapped);
  // The same for two parts written as one (a header and its data, without
  // copying them together); the packet carries the sum of both lengths.
  bool Write(int fd, const void* head, std::uint32_t headLength, const void* tail, std::uint32_t tailLength,
             Overlapped* overlapped);
  // Starts accepting one connection on a listening descriptor.
  bool Accept(int fd, Overlapped* overlapped);

  // Calls `onReady` on the draining thread whenever the descriptor is readable
  // (or in error). False with errno when epoll refuses it.
  bool Watch(int fd, std::function<void()> onReady);
  void Unwatch(int fd);

  // Runs `action` on the draining thread at or after `deadline`.
  TimerId AddTimer(Clock::time_point deadline, std::function<void()> action);
  void CancelTimer(TimerId id);

 private:
  struct Pending {
    Overlapped* overlapped = nullptr;
    std::uint8_t* buffer = nullptr;
    std::uint32_t length = 0;
    std::uint32_t done = 0;
    // A write's second part, sent right behind the first.
    const std::uint8_t* tail = nullptr;
    std::uint32_t tailLength = 0;
  };
  struct Descriptor {
    bool stream = false;
    Pending read;
    Pending write;
    Overlapped* accept = nullptr;
    std::function<void()> onReady;
    std::uint32_t events = 0;
  };

  void Enqueue(const Packet& packet);
  void UpdateEvents(int fd, Descriptor& descriptor);
  void HandleEvents(int fd, std::uint32_t events);
  void TryRead(int fd, Descriptor& descriptor);
  void TryWrite(int fd, Descriptor& descriptor);
  void TryAccept(int fd, Descriptor& descriptor);
  void Poll(int timeoutMs);
  void RunDueTimers();
  int TimeoutUntilNextTimer(int requestedMs) const;

  int m_epoll = -1;
  int m_wake = -1;
  std::mutex m_mutex;  // guards m_queue and m_wakePending, the only state other threads touch
  std::deque<Packet> m_queue;
  bool m_wakePending = false;
  std::unordered_map<int, Descriptor> m_descriptors;
  std::multimap<Clock::time_point, std::pair<TimerId, std::function<void()>>> m_timers;
  TimerId m_nextTimer = 1;
  unsigned m_sincePoll = 0;
};

}  // namespace Platform

/*
 * Runs reads, writes, accepts and timers over one epoll instance and reports each finished
 * operation as a packet in a queue. Starting an operation tries it at once; if the socket is not
 * ready, it stays in its descriptor's slot until Poll sees readiness and HandleEvents tries again.
 * Wait drives all of this: it hands out queued packets, polls, and runs watch callbacks and due
 * timers on its own thread. The mutex covers only the queue and the wake flag, so Post may come
 * from another thread, while calls that touch descriptors or timers belong on the thread that
 * waits.
 */
#include "platform/completion_port.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_error.h"

namespace Platform {

namespace {

// Packets delivered before the port looks at its descriptors again even though
// its queue is not empty, so a client whose data is always there at once cannot
// starve the others.
constexpr unsigned kPacketsPerPoll = 32;

// These errors are folded into EPIPE, the code an orderly end of stream also gets, so a receiver
// has one value to test for a lost peer.
bool IsPeerGone(int error) { return error == EPIPE || error == ECONNRESET || error == ENOTCONN; }

}  // namespace

CompletionPort::CompletionPort() {
  m_epoll = epoll_create1(EPOLL_CLOEXEC);
  if (m_epoll < 0) throw SystemError("CreateIoCompletionPort() failed.");
  m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wake < 0) {
    // The destructor does not run when a constructor throws, so what is open is closed here, and
    // errno is saved first because close may change it.
    const int error = errno;
    close(m_epoll);
    throw SystemError("CreateIoCompletionPort() failed.", error);
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = m_wake;
  if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) != 0) {
    const int error = errno;
    close(m_wake);
    close(m_epoll);
    throw SystemError("CreateIoCompletionPort() failed.", error);
  }
}

CompletionPort::~CompletionPort() {
  close(m_wake);
  close(m_epoll);
}

// Does not wake the poll: it serves calls made on the waiting thread, which looks at the queue
// before it sleeps.
void CompletionPort::Enqueue(const Packet& packet) {
  std::lock_guard lock(m_mutex);
  m_queue.push_back(packet);
}

void CompletionPort::Post(Overlapped* overlapped, std::uintptr_t key, std::uint32_t bytes, int error) {
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back({overlapped, key, bytes, error});
    // One write wakes the poll for any number of posts until Poll clears the flag. A post that
    // falls between Poll's read of the counter and that clearing writes nothing, yet is not lost,
    // since Wait checks the queue after each Poll.
    if (!m_wakePending) {
      m_wakePending = true;
      wake = true;
    }
  }
  if (wake) {
    const std::uint64_t one = 1;
    // A full counter already wakes the poll; nothing else can fail here.
    [[maybe_unused]] const ssize_t written = write(m_wake, &one, sizeof one);
  }
}

// A negative timeout waits without limit and zero polls once. The queue is checked before the
// deadline, so a packet already there is returned whatever the timeout.
std::optional<CompletionPort::Packet> CompletionPort::Wait(std::chrono::milliseconds timeout) {
  const bool limited = timeout.count() >= 0;
  const Clock::time_point deadline = limited ? Clock::now() + timeout : Clock::time_point::max();
  for (;;) {
    // After 32 packets in a row the next call first polls without blocking, so sockets and timers
    // get their turn while the queue is still full.
    if (m_sincePoll >= kPacketsPerPoll) {
      m_sincePoll = 0;
      Poll(0);
      RunDueTimers();
    }
    {
      std::lock_guard lock(m_mutex);
      if (!m_queue.empty()) {
        const Packet packet = m_queue.front();
        m_queue.pop_front();
        ++m_sincePoll;
        return packet;
      }
    }
    int waitMs = -1;
    if (limited) {
      // Rounded up, because 0.4 ms left would otherwise become 0 and the loop would spin until the
      // deadline. The cap keeps the value within int; a longer wait just goes round the loop
      // again.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
    }
    Poll(TimeoutUntilNextTimer(waitMs));
    RunDueTimers();
    m_sincePoll = 0;
    if (limited && Clock::now() >= deadline) {
      // The last poll or a timer may have queued something right at the deadline, so the queue
      // decides whether this counts as a timeout.
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) return std::nullopt;
    }
  }
}

// Shortens the sleep to the earliest timer: with a timer 120 ms away, a request of 500 or of -1
// gives 120, and a request of 50 stays 50. An overdue timer gives 0.
int CompletionPort::TimeoutUntilNextTimer(int requestedMs) const {
  if (m_timers.empty()) return requestedMs;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_timers.begin()->first - Clock::now()).count();
  const int timerMs = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
  return requestedMs < 0 ? timerMs : std::min(requestedMs, timerMs);
}

void CompletionPort::Poll(int timeoutMs) {
  // Ready descriptors beyond 64 are not lost: epoll is level-triggered here and reports them on
  // the next call.
  epoll_event events[64];
  int count = epoll_wait(m_epoll, events, 64, timeoutMs);
  if (count < 0) {
    // A signal counts as nothing ready; Wait then works out the remaining time afresh.
    if (errno == EINTR) return;
    throw SystemError("");
  }
  for (int i = 0; i < count; ++i) {
    const int fd = events[i].data.fd;
    if (fd == m_wake) {
      std::uint64_t value = 0;
      [[maybe_unused]] const ssize_t got = read(m_wake, &value, sizeof value);
      std::lock_guard lock(m_mutex);
      m_wakePending = false;
      continue;
    }
    HandleEvents(fd, events[i].events);
  }
}

void CompletionPort::HandleEvents(int fd, std::uint32_t events) {
  auto found = m_descriptors.find(fd);
  // A callback run earlier in the same batch may have removed this descriptor, so its event is
  // dropped.
  if (found == m_descriptors.end()) return;
  if (found->second.onReady) {
    // The callback may unwatch the descriptor; keep the function alive.
    const std::function<void()> onReady = found->second.onReady;
    onReady();
    return;
  }
  Descriptor& descriptor = found->second;
  // epoll reports these two even when they were not asked for. Both directions are then tried, so
  // that the system call itself yields the error for whatever is pending.
  const bool failed = (events & (EPOLLERR | EPOLLHUP)) != 0;
  if ((events & EPOLLIN) || failed) {
    if (descriptor.read.overlapped) TryRead(fd, descriptor);
    if (descriptor.accept) TryAccept(fd, descriptor);
  }
  if ((events & EPOLLOUT) || failed) {
    if (descriptor.write.overlapped) TryWrite(fd, descriptor);
  }
  UpdateEvents(fd, descriptor);
}

// Brings epoll in line with the slots in use. Starting a read on an idle descriptor adds it with
// EPOLLIN, a write pending beside it modifies that to both flags, and when both are done it is
// deleted. Needed after every change to a slot, or a pending operation would never be retried.
void CompletionPort::UpdateEvents(int fd, Descriptor& descriptor) {
  std::uint32_t wanted = 0;
  if (descriptor.onReady || descriptor.read.overlapped || descriptor.accept) wanted |= EPOLLIN;
  if (descriptor.write.overlapped) wanted |= EPOLLOUT;
  if (wanted == descriptor.events) return;
  // A descriptor with nothing started leaves epoll altogether: a hung-up peer
  // would otherwise be reported without end.
  epoll_event event{};
  event.events = wanted;
  event.data.fd = fd;
  int op = EPOLL_CTL_MOD;
  if (wanted == 0) {
    op = EPOLL_CTL_DEL;
  } else if (descriptor.events == 0) {
    op = EPOLL_CTL_ADD;
  }
  if (epoll_ctl(m_epoll, op, fd, &event) == 0) {
    descriptor.events = wanted;
    return;
  }
  // epoll refuses only for want of memory or a descriptor it cannot watch:
  // finish what was started rather than leave it waiting for ever.
  const int error = errno;
  if (descriptor.read.overlapped) Enqueue({descriptor.read.overlapped, 0, 0, error});
  if (descriptor.write.overlapped) Enqueue({descriptor.write.overlapped, 0, 0, error});
  if (descriptor.accept) Enqueue({descriptor.accept, 0, 0, error});
  // Emptied slots keep each operation to a single packet and let a new one be started.
  descriptor.read = {};
  descriptor.write = {};
  descriptor.accept = nullptr;
  if (descriptor.events != 0) epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
  descriptor.events = 0;
}

// One successful recv finishes the read, so the packet may carry fewer bytes than asked for. On
// EAGAIN the slot stays filled and the next readiness event comes back here.
void CompletionPort::TryRead(int fd, Descriptor& descriptor) {
  Pending& pending = descriptor.read;
  for (;;) {
    const ssize_t got = recv(fd, pending.buffer, pending.length, 0);
    int error = 0;
    if (got > 0) {
      Enqueue({pending.overlapped, 0, static_cast<std::uint32_t>(got), 0});
    } else if (got == 0) {
      Enqueue({pending.overlapped, 0, 0, EPIPE});
    } else {
      error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      Enqueue({pending.overlapped, 0, 0, IsPeerGone(error) ? EPIPE : error});
    }
    pending = {};
    return;
  }
}

// Unlike a read, a write finishes only when all of head and tail is sent, or on an error, whose
// packet tells how many bytes went out. With nothing to send it completes at once with 0 bytes.
void CompletionPort::TryWrite(int fd, Descriptor& descriptor) {
  Pending& pending = descriptor.write;
  const std::uint64_t total = std::uint64_t{pending.length} + pending.tailLength;
  while (pending.done < total) {
    iovec parts[2];
    int count = 0;
    if (pending.done < pending.length) {
      parts[count++] = {pending.buffer + pending.done, pending.length - pending.done};
      if (pending.tailLength > 0) parts[count++] = {const_cast<std::uint8_t*>(pending.tail), pending.tailLength};
    } else {
      // With a head of 10 and a tail of 100 bytes, a first send of 30 leaves done at 30, so the
      // next one starts 20 bytes into the tail with 80 to go.
      const std::uint32_t into = pending.done - pending.length;
      parts[count++] = {const_cast<std::uint8_t*>(pending.tail) + into, pending.tailLength - into};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE, which by
    // default ends the process.
    const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent >= 0) {
      pending.done += static_cast<std::uint32_t>(sent);
      continue;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    Enqueue({pending.overlapped, 0, pending.done, IsPeerGone(error) ? EPIPE : error});
    pending = {};
    return;
  }
  Enqueue({pending.overlapped, 0, static_cast<std::uint32_t>(total), 0});
  pending = {};
}

// Takes one connection per started accept; further ones stay in the listen backlog until the next.
// The new descriptor passes to whoever receives the packet, who must close it.
void CompletionPort::TryAccept(int fd, Descriptor& descriptor) {
  for (;;) {
    const int accepted = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted >= 0) {
      descriptor.accept->acceptedFd = accepted;
      Enqueue({descriptor.accept, 0, 0, 0});
    } else {
      const int error = errno;
      // A client that gave up before being accepted is no failure of the listener, so the next one
      // is tried.
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      descriptor.accept->acceptedFd = -1;
      Enqueue({descriptor.accept, 0, 0, error});
    }
    descriptor.accept = nullptr;
    return;
  }
}

// The descriptor must already be non-blocking, or the first attempt at an operation could block
// the whole port. epoll learns of it only once something has to wait.
bool CompletionPort::Attach(int fd) {
  if (m_descriptors.count(fd) != 0) {
    errno = EEXIST;
    return false;
  }
  Descriptor descriptor;
  descriptor.stream = true;
  m_descriptors.emplace(fd, std::move(descriptor));
  return true;
}

// Pending operations end with ECANCELED packets, so their Overlapped objects must live until those
// are taken from the queue. The descriptor is not closed here; detach before closing it, while
// epoll can still remove it by number.
void CompletionPort::Detach(int fd) {
  auto found = m_descriptors.find(fd);
  if (found == m_descriptors.end()) return;
  Descriptor& descriptor = found->second;
  if (descriptor.read.overlapped) Enqueue({descriptor.read.overlapped, 0, 0, ECANCELED});
  if (descriptor.write.overlapped) Enqueue({descriptor.write.overlapped, 0, descriptor.write.done, ECANCELED});
  if (descriptor.accept) Enqueue({descriptor.accept, 0, 0, ECANCELED});
  if (descriptor.events != 0) epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
  m_descriptors.erase(found);
}

// Returning true promises a packet through Wait, even if the data was there at once or the read
// failed; false means nothing was started and errno tells why. The buffer must stay valid until
// that packet comes.
bool CompletionPort::Read(int fd, void* buffer, std::uint32_t length, Overlapped* overlapped) {
  auto found = m_descriptors.find(fd);
  if (found == m_descriptors.end() || !found->second.stream) {
    errno = EBADF;
    return false;
  }
  Descriptor& descriptor = found->second;
  // An empty read is refused since recv would return 0 for it, which TryRead takes for the end of
  // the stream.
  if (descriptor.read.overlapped || length == 0) {
    errno = descriptor.read.overlapped ? EBUSY : EINVAL;
    return false;
  }
  descriptor.read = {overlapped, static_cast<std::uint8_t*>(buffer), length, 0};
  TryRead(fd, descriptor);
  UpdateEvents(fd, descriptor);
  return true;
}

bool CompletionPort::Write(int fd, const void* buffer, std::uint32_t length, Overlapped* overlapped) {
  return Write(fd, buffer, length, nullptr, 0, overlapped);
}

// Neither part is copied, so both must outlive the operation. One write may be pending at a time,
// independently of a read.
bool CompletionPort::Write(int fd, const void* head, std::uint32_t headLength, const void* tail,
                           std::uint32_t tailLength, Overlapped* overlapped) {
  auto found = m_descriptors.find(fd);
  if (found == m_descriptors.end() || !found->second.stream) {
    errno = EBADF;
    return false;
  }
  Descriptor& descriptor = found->second;
  if (descriptor.write.overlapped) {
    errno = EBUSY;
    return false;
  }
  // The buffer is only read; the record keeps one pointer type for both ways.
  descriptor.write = {overlapped, const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(head)), headLength, 0,
                      static_cast<const std::uint8_t*>(tail), tail ? tailLength : 0};
  TryWrite(fd, descriptor);
  UpdateEvents(fd, descriptor);
  return true;
}

bool CompletionPort::Accept(int fd, Overlapped* overlapped) {
  auto found = m_descriptors.find(fd);
  if (found == m_descriptors.end() || !found->second.stream) {
    errno = EBADF;
    return false;
  }
  Descriptor& descriptor = found->second;
  if (descriptor.accept) {
    errno = EBUSY;
    return false;
  }
  descriptor.accept = overlapped;
  TryAccept(fd, descriptor);
  UpdateEvents(fd, descriptor);
  return true;
}

// The callback runs inside Wait and yields no packet. It has to consume what made the descriptor
// readable, or every poll calls it again.
bool CompletionPort::Watch(int fd, std::function<void()> onReady) {
  if (m_descriptors.count(fd) != 0) {
    errno = EEXIST;
    return false;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) return false;
  Descriptor descriptor;
  descriptor.onReady = std::move(onReady);
  descriptor.events = EPOLLIN;
  m_descriptors.emplace(fd, std::move(descriptor));
  return true;
}

void CompletionPort::Unwatch(int fd) {
  auto found = m_descriptors.find(fd);
  // Descriptors added by Attach have no callback and are left to Detach, which also cancels their
  // operations.
  if (found == m_descriptors.end() || !found->second.onReady) return;
  epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
  m_descriptors.erase(found);
}

// The action runs once, inside Wait. Adding a timer does not interrupt a poll already asleep.
CompletionPort::TimerId CompletionPort::AddTimer(Clock::time_point deadline, std::function<void()> action) {
  const TimerId id = m_nextTimer++;
  m_timers.emplace(deadline, std::make_pair(id, std::move(action)));
  return id;
}

// Timers are keyed by deadline, so the id is searched for one by one; an id that has already fired
// or been cancelled is ignored.
void CompletionPort::CancelTimer(TimerId id) {
  for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
    if (it->second.first == id) {
      m_timers.erase(it);
      return;
    }
  }
}

void CompletionPort::RunDueTimers() {
  // One at a time, so an action may cancel or add timers; those added now fall
  // due after `now` and wait for the next pass.
  const Clock::time_point now = Clock::now();
  while (!m_timers.empty() && m_timers.begin()->first <= now) {
    // Moved out and erased before the call, so the running action can change the timer list, even
    // cancel its own id, without destroying itself.
    std::function<void()> action = std::move(m_timers.begin()->second.second);
    m_timers.erase(m_timers.begin());
    action();
  }
}

}  // namespace Platform

#include "ground/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace Ground {

namespace {

// Enough for the crash handler, which writes its dump from static buffers;
// never below what the kernel asks for on this machine.
constexpr std::size_t kMinimumBytes = 64 * 1024;

// The alternate stack this thread mapped, released when the thread ends.
class ThreadSignalStack {
 public:
  ThreadSignalStack() = default;
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

  ~ThreadSignalStack() {
    if (m_mapping == nullptr) return;
    // Switched off before it is unmapped, so that no signal arriving while the
    // thread ends runs on freed memory. A stack that someone else replaced
    // ours with stays theirs.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == Usable() && !(current.ss_flags & SS_DISABLE)) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      // Refused while a handler runs on it: then leaking it is the safe choice.
      if (sigaltstack(&off, nullptr) != 0) return;
    }
    munmap(m_mapping, m_mappingBytes);
  }

  void Ensure() noexcept {
    if (m_mapping != nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) return;
    if (!(current.ss_flags & SS_DISABLE)) return;  // the thread has one

    const long page = sysconf(_SC_PAGESIZE);
    const long wanted = sysconf(_SC_SIGSTKSZ);
    const std::size_t pageBytes = page > 0 ? static_cast<std::size_t>(page) : 4096;
    std::size_t usable = wanted > 0 && static_cast<std::size_t>(wanted) > kMinimumBytes
                             ? static_cast<std::size_t>(wanted)
                             : kMinimumBytes;
    usable = (usable + pageBytes - 1) / pageBytes * pageBytes;
    // One inaccessible page below the stack: a handler that overflows it
    // faults instead of writing over whatever lies below.
    const std::size_t total = usable + pageBytes;
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return;
    if (mprotect(mapping, pageBytes, PROT_NONE) != 0) {
      munmap(mapping, total);
      return;
    }
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + pageBytes;
    stack.ss_size = usable;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(mapping, total);
      return;
    }
    m_mapping = mapping;
    m_mappingBytes = total;
    m_guardBytes = pageBytes;
  }

 private:
  void* Usable() const { return static_cast<char*>(m_mapping) + m_guardBytes; }

  void* m_mapping = nullptr;
  std::size_t m_mappingBytes = 0;
  std::size_t m_guardBytes = 0;
};

thread_local ThreadSignalStack t_signalStack;

}  // namespace

void EnsureAlternateSignalStack() noexcept { t_signalStack.Ensure(); }

}  // namespace Ground

// Does, in a process of its own, what the tests of this folder must watch from
// outside: logging under a given environment, and crashing in the ways the
// crash handler must catch.
//
//   kelvo_util_test_helper log <module>...
//       one INFO line "line from <module>" for each module, in order
//   kelvo_util_test_helper log-many <letter> <count> <length>
//       <count> INFO lines of module "ostrevin", each <length> times <letter>;
//       then tells on standard error how it finds SIGPIPE: "SIGPIPE <action>
//       <blocked> <pending>", as in "SIGPIPE default 0 0"
//   kelvo_util_test_helper log-limited <bytes> <count> <length>
//       with files limited to <bytes> (and SIGXFSZ ignored), <count> INFO
//       lines "<index> " followed by <length> times "x"; then, with the limit
//       lifted, <count> more
//   kelvo_util_test_helper log-serve <tag> <length>
//       for each number n read from standard input, n INFO lines "<tag>
//       <index> " followed by <length> times "x" (the index counts on across
//       batches), then "logged <lines so far>" on the standard output it was
//       started with; log lines go to /dev/null instead
//   kelvo_util_test_helper crash [--service] <kind>
//       installs the crash handler (with the service's settings after
//       --service), then crashes: null-write, abort, pure-virtual,
//       uncaught-exception, divide-by-zero, breakpoint, two-threads (a null
//       write and an abort on two threads at once) or worker-stack-overflow (on
//       a thread-pool worker); or, for wait, prints "ready" and waits for a
//       signal. Before it crashes it leaves descriptor 9 open across exec, which
//       the crash reporter must not inherit.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "lfe/foundation/std_thread_pool.h"
#include "util/crash_handler.h"
#include "util/log.h"

// The base constructor reaches the pure virtual through a pointer the compiler
// cannot see through, so the call goes through the base's vtable. Outside the
// unnamed namespace: with every derived class in sight the compiler would call
// the one override directly, as calling a pure virtual cannot happen in a
// correct program.
struct PureVirtualBase {
  PureVirtualBase() {
    PureVirtualBase* volatile self = this;
    self->Hook();
  }
  virtual ~PureVirtualBase() = default;
  virtual void Hook() = 0;
};

struct PureVirtualDerived : PureVirtualBase {
  void Hook() override {}
};

namespace {

int* volatile g_nowhere = nullptr;
volatile int g_zero = 0;
volatile int g_one = 1;  // a known 1 / x would become a comparison, not a division
volatile int g_sink = 0;

__attribute__((no_sanitize("address", "undefined"))) void WriteThroughNull() { *g_nowhere = 1; }

__attribute__((no_sanitize("undefined"))) void DivideByZero() { g_sink = g_one / g_zero; }

// Deep enough to overflow any thread's stack; each frame is used after the call,
// so the recursion cannot become a loop.
__attribute__((noinline, no_sanitize("address"))) int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (g_one != 0) Recurse(depth + 1);
  return frame[0] + frame[sizeof frame - 1];
}

class OverflowTask : public LFE::Task {
 public:
  void Run(LFE::ThreadStatusBoolPtr&) override { g_sink = Recurse(0); }
};

void Breakpoint() {
#if defined(__x86_64__)
  __asm__ volatile("int3");
#elif defined(__aarch64__)
  __asm__ volatile("brk #0");
#endif
}

int Crash(std::string_view kind) {
  if (kind == "null-write") {
    WriteThroughNull();
  } else if (kind == "abort") {
    std::abort();
  } else if (kind == "pure-virtual") {
    PureVirtualDerived derived;
  } else if (kind == "uncaught-exception") {
    throw std::runtime_error("the helper's uncaught exception");
  } else if (kind == "divide-by-zero") {
    DivideByZero();
  } else if (kind == "breakpoint") {
    Breakpoint();
  } else if (kind == "two-threads") {
    std::atomic<int> ready{0};
    const auto together = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
    };
    std::thread writer([&] {
      together();
      WriteThroughNull();
    });
    std::thread aborter([&] {
      together();
      std::abort();
    });
    writer.join();
    aborter.join();
  } else if (kind == "worker-stack-overflow") {
    LFE::StdThreadPool pool(2);
    pool.AddTask(new OverflowTask, 0);
    pool.WaitForAll();
  } else if (kind == "wait") {
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
  } else {
    return 2;
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "log") {
    for (int i = 2; i < argc; ++i) KLOG_INFO(argv[i], "line from %s", argv[i]);
    return 0;
  }
  if (command == "log-many" && argc == 5) {
    const std::string message(std::stoul(argv[4]), argv[2][0]);
    const int count = std::stoi(argv[3]);
    for (int i = 0; i < count; ++i) KLOG_INFO("ostrevin", "%s", message.c_str());
    struct sigaction action {};
    sigaction(SIGPIPE, nullptr, &action);
    sigset_t blocked;
    sigset_t pending;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    sigpending(&pending);
    std::fprintf(stderr, "SIGPIPE %s %d %d\n", action.sa_handler == SIG_DFL ? "default" : "changed",
                 sigismember(&blocked, SIGPIPE), sigismember(&pending, SIGPIPE));
    return 0;
  }
  if (command == "log-limited" && argc == 5) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t unlimited = limit.rlim_max;
    limit.rlim_cur = std::stoul(argv[2]);
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
    const int count = std::stoi(argv[3]);
    const std::string padding(std::stoul(argv[4]), 'x');
    for (int i = 0; i < 2 * count; ++i) {
      if (i == count) {
        limit.rlim_cur = unlimited;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
      }
      KLOG_INFO("ostrevin", "%d %s", i, padding.c_str());
    }
    return 0;
  }
  if (command == "log-serve" && argc == 4) {
    // Replies on the original standard output; log lines print to /dev/null.
    std::FILE* replies = fdopen(dup(STDOUT_FILENO), "w");
    const int null = open("/dev/null", O_WRONLY);
    if (replies == nullptr || null < 0 || dup2(null, STDOUT_FILENO) < 0) return 4;
    const std::string padding(std::stoul(argv[3]), 'x');
    long logged = 0;
    for (long batch; std::cin >> batch;) {
      for (long i = 0; i < batch; ++i, ++logged) KLOG_INFO("ostrevin", "%s %ld %s", argv[2], logged, padding.c_str());
      std::fprintf(replies, "logged %ld\n", logged);
      std::fflush(replies);
    }
    return 0;
  }
  if (command == "crash" && argc >= 3) {
    const bool service = std::string_view(argv[2]) == "--service";
    if (service && argc < 4) return 2;
    SetRunningAsService(service);
    InstallCrashHandler();
    dup2(open("/dev/null", O_RDONLY), 9);
    return Crash(argv[service ? 3 : 2]);
  }
  return 2;
}

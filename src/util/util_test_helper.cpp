// Does, in a process of its own, what the tests of this folder must watch from
// outside: logging under a given environment, and crashing in the ways the
// crash handler must catch.
//
//   kelvo_util_test_helper log <module>...
//       one INFO line "line from <module>" for each module, in order
//   kelvo_util_test_helper log-many <letter> <count> <length>
//       <count> INFO lines of module "ostrevin", each <length> times <letter>
//   kelvo_util_test_helper crash [--service] <kind>
//       installs the crash handler (with the service's settings after
//       --service), then crashes: null-write, abort, pure-virtual,
//       uncaught-exception, divide-by-zero or breakpoint

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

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
    return 0;
  }
  if (command == "crash" && argc >= 3) {
    const bool service = std::string_view(argv[2]) == "--service";
    if (service && argc < 4) return 2;
    SetRunningAsService(service);
    InstallCrashHandler();
    return Crash(argv[service ? 3 : 2]);
  }
  return 2;
}

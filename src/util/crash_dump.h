#pragma once

// Layout of the crash dump files that the crash handler writes. All numbers are
// in the byte order of the machine that crashed. A dump is a DumpHeader followed
// by sections up to the end of the file; each section is a DumpSection followed
// by `size` bytes of content:
//
//   kSignal     a DumpSignal
//   kReason     text without a terminating zero: why the program ended itself
//               (an uncaught exception, a pure virtual call); only when it did
//   kRegisters  a DumpRegisters followed by `count` 64-bit register values in
//               the order of the machine's signal context: on x86-64 the kernel
//               order of <sys/ucontext.h> (REG_R8 ... REG_CR2), on AArch64
//               x0 ... x30, sp, pc, pstate
//   kStack      a DumpStack followed by the bytes of the crashing thread's stack
//               from its stack pointer upward, at most kStackWindowBytes, ending
//               early where the mapped stack ends
//   kMemoryMap  the text of /proc/self/maps at the time of the crash
//
// A reader skips sections of types it does not know.

#include <cstdint>
#include <type_traits>

namespace CrashDump {

inline constexpr char kMagic[8] = {'K', 'V', 'C', 'R', 'A', 'S', 'H', '\0'};
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::uint64_t kStackWindowBytes = 32768;

// Machine codes of DumpRegisters, as in ELF headers.
inline constexpr std::uint32_t kMachineX86_64 = 62;
inline constexpr std::uint32_t kMachineAArch64 = 183;

enum SectionType : std::uint32_t {
  kSignal = 1,
  kReason = 2,
  kRegisters = 3,
  kStack = 4,
  kMemoryMap = 5,
};

struct DumpHeader {
  char magic[8];
  std::uint32_t version;
  std::uint32_t headerSize;  // sizeof(DumpHeader): sections start here
  std::int64_t time;         // seconds since 1970-01-01 00:00 UTC
  std::int32_t processId;
  std::int32_t threadId;        // the crashing thread
  std::uint8_t identifier[16];  // the GUID the dump file is named by
};

struct DumpSection {
  std::uint32_t type;  // a SectionType
  std::uint32_t reserved;
  std::uint64_t size;  // bytes of content after this record
};

struct DumpSignal {
  std::int32_t number;    // SIGSEGV, SIGABRT, ...
  std::int32_t code;      // si_code: SEGV_MAPERR, SI_TKILL, ...
  std::int32_t error;     // si_errno
  std::int32_t senderId;  // si_pid, for signals sent by a process
  std::uint64_t address;  // si_addr: the faulting address, where the signal has one
};

struct DumpRegisters {
  std::uint32_t machine;  // kMachineX86_64, kMachineAArch64, or 0 with no registers
  std::uint32_t count;
};

struct DumpStack {
  std::uint64_t start;  // address of the first byte that follows
};

static_assert(sizeof(DumpHeader) == 48 && std::is_trivially_copyable_v<DumpHeader>);
static_assert(sizeof(DumpSection) == 16 && std::is_trivially_copyable_v<DumpSection>);
static_assert(sizeof(DumpSignal) == 24 && std::is_trivially_copyable_v<DumpSignal>);
static_assert(sizeof(DumpRegisters) == 8 && std::is_trivially_copyable_v<DumpRegisters>);
static_assert(sizeof(DumpStack) == 8 && std::is_trivially_copyable_v<DumpStack>);

}  // namespace CrashDump

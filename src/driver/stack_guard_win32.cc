// The stack protector's guard value, made before any other start-up code
// runs. The compiler's support library (libssp) would fill it at start with
// CryptGenRandom, which loads the system's cryptographic provider: under
// Wine, 12 ms of every start, which doubled the launch-time call. The guard
// is made here instead, as the system compiler's C runtime makes its
// security cookie: from the time, the process and thread, the performance
// counter and where the stack and the program lie (both moved by address
// space layout randomisation). libssp leaves a guard alone that is already
// set.
#include <windows.h>

#include <cstdint>

extern "C" void* __stack_chk_guard;

namespace {

std::uintptr_t folded(std::uint64_t value) {
  return static_cast<std::uintptr_t>(value ^ (value >> 32) ^ (value << 32));
}

// Before every constructor of default priority, libssp's among them. Not
// protected itself: the guard changes under it.
__attribute__((constructor(101), no_stack_protector)) void make_stack_guard() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  std::uintptr_t guard = folded((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
  guard ^= folded(static_cast<std::uint64_t>(counter.QuadPart));
  guard ^= GetCurrentProcessId();
  guard ^= static_cast<std::uintptr_t>(GetCurrentThreadId()) << 8;
  guard ^= reinterpret_cast<std::uintptr_t>(&guard);
  guard ^= reinterpret_cast<std::uintptr_t>(&make_stack_guard);
  // Zero would have libssp make its own after all.
  __stack_chk_guard = reinterpret_cast<void*>(guard ? guard : 0x2B992DDFA232u);
}

}  // namespace

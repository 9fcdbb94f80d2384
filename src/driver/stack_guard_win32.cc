// The stack protector's guard value, made before any other start-up code
// runs. The compiler's support library (libssp) would fill it at start with
// CryptGenRandom, which loads the system's cryptographic provider: under
// Wine, 12 ms of every start, which doubled the launch-time call. The guard
// is taken instead from RtlGenRandom (ADVAPI32's SystemFunction036), the
// system's random source without a provider, so that every bit of it is
// fresh in each process and no half of it tells anything about the other.
// libssp leaves a guard alone that is already set, and makes its own when
// it is zero.
#include <windows.h>
// After windows.h, which it needs.
#include <ntsecapi.h>

#include <cstdint>

extern "C" void* __stack_chk_guard;

namespace {

// Before every constructor of default priority, libssp's among them. Not
// protected itself: the guard changes under it.
__attribute__((constructor(101), no_stack_protector)) void make_stack_guard() {
  std::uintptr_t guard = 0;
  // Should the source fail, the guard stays zero and libssp makes one.
  if (RtlGenRandom(&guard, sizeof guard)) __stack_chk_guard = reinterpret_cast<void*>(guard);
}

}  // namespace

// Prints the stack protector's guard as the programs make it, in hex on a
// line of its own: linked with the programs' own src/driver/stack_guard_win32.cc,
// so that the black-box suite can read a fresh process's guard at each run.

#include <cinttypes>
#include <cstdint>
#include <cstdio>

extern "C" void* __stack_chk_guard;

int main() {
  std::printf("%0*" PRIxPTR "\n", static_cast<int>(2 * sizeof(void*)),
              reinterpret_cast<std::uintptr_t>(__stack_chk_guard));
  return 0;
}

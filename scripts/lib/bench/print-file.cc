// The floor that scripts/bench holds prefgen.exe's launch-time call to: a
// static Windows program that imports only what every program here does
// (KERNEL32 and msvcrt) and writes the bytes of one file to standard output
// as they are. Built by scripts/bench with the mingw-w64 compiler.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#ifdef IMPORT_REGISTRY_LIBRARY
// A second floor: the same program with ADVAPI32 among its imports, as
// prefgen.exe has it for the registry. The call is never made; the import
// alone is what is measured.
#include <windows.h>
#endif

int main(int argc, char** argv) {
#ifdef IMPORT_REGISTRY_LIBRARY
  if (argc > 1000) RegCloseKey(HKEY_CURRENT_USER);
#endif
  if (argc != 2) {
    std::fputs("usage: print-file FILE\n", stderr);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (!file) return 1;
  // The file already holds the CR LF line ends that prefgen's text-mode
  // output makes; none are to be added.
  _setmode(_fileno(stdout), _O_BINARY);
  char buffer[65536];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    std::fwrite(buffer, 1, count, stdout);
  }
  std::fclose(file);
  return 0;
}

// An empty directory in place of the current one: from here on, a library
// loaded by bare name (by the program, or by the system libraries it loads)
// is looked for beside the program, in the system directories and on PATH,
// never in the current directory.
#include <windows.h>

#include "driver/library_search.h"

void restrict_library_search() { SetDllDirectoryA(""); }

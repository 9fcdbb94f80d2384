// The dynamic linker looks in the current directory only when the program
// or LD_LIBRARY_PATH asks it to, and the program loads no library at run
// time: there is nothing to restrict.
#include "driver/library_search.h"

void restrict_library_search() {}

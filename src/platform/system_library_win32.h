#pragma once

#include "platform/system_library.h"

// Where the Windows layers load the libraries they use at run time. Never
// by bare name: Windows would look for it beside the program, then in the
// system directories, the Windows directory, the current directory and on
// PATH, and run whatever library of that name it met first.

/// Loads the system's own copy of the library `name` (a file name), by its
/// full path in the system directory (for a 32-bit program on 64-bit
/// Windows, the system redirects that to its 32-bit one); 0 when it cannot
/// be loaded, with the last-error code set.
LibraryHandle load_system_library(const char* name);

/// Loads the library `name` from the program's own directory when a file of
/// that name lies there, else the system's own copy; 0 when it cannot be
/// loaded, with the last-error code set. For a library that a user may
/// replace for this program alone by putting one beside it.
LibraryHandle load_library_beside_program(const char* name);

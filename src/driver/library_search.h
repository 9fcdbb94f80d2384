#pragma once

/// Takes the current directory out of the places the system searches for a
/// library that is loaded by bare name, in this process and in the libraries
/// it loads: a library planted in whatever directory the program was started
/// from must never run. Called first thing at start.
void restrict_library_search();

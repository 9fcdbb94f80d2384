#include "platform/system_library.h"

LibraryOnDemand::~LibraryOnDemand() {
  if (library_) calls_.free_library(library_);
}

ProcAddress LibraryOnDemand::entry(const char* entry_name) {
  // A failed load is tried again at the next entry point, so each step that
  // fails reports its own load's code.
  if (!library_) library_ = calls_.load_library(name_);
  if (!library_) return 0;
  return calls_.get_proc_address(library_, entry_name);
}

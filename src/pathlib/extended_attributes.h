#pragma once

#include <string>

/// Gives the open file `to` exactly the extended attributes of the file
/// `from` (a name that is not a symbolic link): each of `from`'s is set on
/// `to`, and any that `to` has and `from` lacks is removed. A POSIX access
/// list is one of them. True when done; false with errno set otherwise. A
/// file system that keeps no attributes counts as holding none.
bool copy_extended_attributes(const std::string& from, int to);

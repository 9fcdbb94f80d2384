// Extended attributes, through Linux's own calls.
#include <linux/limits.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pathlib/extended_attributes.h"

namespace {

// Cuts `names` to the `length` that a list call returned: the names, each
// ending in a NUL. A file system that keeps no attributes lists none.
bool list_names(ssize_t length, std::vector<char>& names) {
  if (length < 0) {
    if (errno != ENOTSUP) return false;
    length = 0;
  }
  names.resize(static_cast<std::size_t>(length));
  return true;
}

bool listed(const std::vector<char>& names, const char* name) {
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    if (std::strcmp(&names[at], name) == 0) return true;
  }
  return false;
}

}  // namespace

bool copy_extended_attributes(int from, int to) {
  // Buffers of the system's limits on a list and on a value read either
  // whole in one call.
  std::vector<char> names(XATTR_LIST_MAX);
  if (!list_names(flistxattr(from, names.data(), names.size()), names)) return false;
  std::vector<char> value(XATTR_SIZE_MAX);
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    const ssize_t size = fgetxattr(from, name, value.data(), value.size());
    if (size < 0) {
      // Removed since the list was read.
      if (errno == ENODATA) continue;
      return false;
    }
    if (fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) != 0) return false;
  }

  // A new file may be given attributes when it is made (the default access
  // list of its directory); the old file's are all it keeps.
  std::vector<char> own(XATTR_LIST_MAX);
  if (!list_names(flistxattr(to, own.data(), own.size()), own)) return false;
  for (std::size_t at = 0; at < own.size(); at += std::strlen(&own[at]) + 1) {
    if (!listed(names, &own[at]) && fremovexattr(to, &own[at]) != 0) return false;
  }
  return true;
}

// Extended attributes, through Linux's own calls.
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pathlib/extended_attributes.h"

namespace {

// Reads what `call` (a list or value call of the open file) gives into
// `into`, sized by what the file holds: asked with no buffer first, then
// asked again should it have grown meanwhile. A file system that keeps no
// attributes gives nothing, where `none_is_empty` says so.
template <typename Call>
bool read_sized(Call call, std::vector<char>& into, bool none_is_empty) {
  for (;;) {
    ssize_t size = call(nullptr, 0);
    if (size > 0) {
      into.resize(static_cast<std::size_t>(size));
      size = call(into.data(), into.size());
      if (size < 0 && errno == ERANGE) continue;
    }
    if (size < 0) {
      if (!none_is_empty || errno != ENOTSUP) return false;
      size = 0;
    }
    into.resize(static_cast<std::size_t>(size));
    return true;
  }
}

// The names of the open file's attributes, each ending in a NUL.
bool list_names(int fd, std::vector<char>& names) {
  return read_sized([fd](char* buffer, std::size_t size) { return flistxattr(fd, buffer, size); },
                    names, true);
}

bool listed(const std::vector<char>& names, const char* name) {
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    if (std::strcmp(&names[at], name) == 0) return true;
  }
  return false;
}

}  // namespace

bool copy_extended_attributes(int from, int to) {
  // Most files hold no attribute: one call each asks the list's size, and
  // no buffer is made for it.
  std::vector<char> names;
  if (!list_names(from, names)) return false;
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    if (!read_sized([from, name](char* buffer,
                                 std::size_t size) { return fgetxattr(from, name, buffer, size); },
                    value, false)) {
      // Removed since the list was read.
      if (errno == ENODATA) continue;
      return false;
    }
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0) return false;
  }

  // A new file may be given attributes when it is made (the default access
  // list of its directory); the old file's are all it keeps.
  std::vector<char> own;
  if (!list_names(to, own)) return false;
  for (std::size_t at = 0; at < own.size(); at += std::strlen(&own[at]) + 1) {
    if (!listed(names, &own[at]) && fremovexattr(to, &own[at]) != 0) return false;
  }
  return true;
}

#pragma once

#include <string>

/// Where a name leads: the directory that holds the file, open, and the
/// file's own name in it. Every later step on the file works relative to
/// this directory, so a directory on the way that is renamed or swapped for
/// a link afterwards changes nothing.
class WalkedName {
 public:
  WalkedName() = default;
  ~WalkedName();
  WalkedName(const WalkedName&) = delete;
  WalkedName& operator=(const WalkedName&) = delete;

  /// The directory's descriptor (AT_FDCWD for the current directory), for
  /// the *at() calls; -1 before a walk has succeeded.
  int directory() const { return directory_; }
  /// The last component: no link unless one has been put in its place
  /// since, and possibly not made yet; "." or ".." when the name ends in a
  /// directory.
  const std::string& name() const { return name_; }

 private:
  friend bool walk_name(const std::string& path, WalkedName& walked);

  /// Makes `directory` (owned, or AT_FDCWD) the one held.
  void hold(int directory);

  int directory_ = -1;
  std::string name_;
};

/// Walks `path` one component at a time from the root or the current
/// directory, each directory opened relative to the one before without
/// following a link, and every symbolic link on the way (in a directory
/// part or at the end, through any number of links) replaced by what it
/// names, read from the directory that holds it. So no limit applies to
/// the whole path's length, only to each name's. False when a link may not
/// be followed (the protected-links rule), cannot be read or loops, or
/// when a directory on the way is missing or cannot be opened.
bool walk_name(const std::string& path, WalkedName& walked);

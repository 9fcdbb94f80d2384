#pragma once

#include <fstream>
#include <ostream>
#include <string>

#include "pathlib/input_file.h"

/// A file name as the program passes it around. A name may carry the binary
/// mark, which opens its streams without newline translation.
class Filename {
 public:
  Filename() = default;
  Filename(std::string text) : text_(std::move(text)) {}
  Filename(const char* text) : text_(text) {}

  /// A name for `text` that carries the binary mark.
  static Filename binary_filename(const std::string& text);

  /// Gives the name the binary mark.
  void set_binary() { binary_ = true; }
  bool is_binary() const { return binary_; }

  /// The name's text, as given.
  const std::string& get_fullpath() const { return text_; }

  /// Replaces the extension of the last path component (adds one when it has
  /// none): "xrc" with "sig" becomes "xrc.sig", "a.txt" becomes "a.sig".
  void set_extension(const std::string& extension);

  /// True when something other than a directory exists under this name.
  bool exists() const;

  /// Opens `in` on the file; true on success. Only a regular file opens,
  /// and never after a wait: a FIFO, a device or a socket of this name
  /// fails at once, as a file that cannot be opened. Its bytes are read as
  /// stored, with or without the binary mark. On POSIX systems a symbolic
  /// link in a sticky directory that anyone may write is followed only
  /// when it belongs to the process's user or to the directory's owner
  /// (the kernel's protected-links rule, applied whatever its setting; an
  /// id the user namespace does not map is nobody's, and matches none);
  /// this open, open_write() and write_replacing() fail at any other.
  /// There each directory on the way is opened from the one before, and
  /// the file from the last one: only each name's length is limited.
  bool open_read(InputFile& in) const;

  /// Opens `out` on the file, creating it or emptying it first; true on
  /// success. `truncate` must be true: no caller appends, so a false one
  /// opens nothing and fails rather than empty a file meant to grow. A FIFO
  /// that nobody reads fails at once instead of waiting for a reader. Links
  /// as for open_read(). The file is opened once: on POSIX systems the
  /// stream takes that descriptor into its own file buffer.
  /// Fixed contract: keep the `truncate` parameter; every caller passes true.
  bool open_write(std::ofstream& out, bool truncate) const;

  /// How far write_replacing() goes to keep the new contents.
  enum class Durability {
    /// Survives the process dying at any point.
    kProcessCrash,
    /// Also survives the system going down: the data reaches the disk before
    /// the rename.
    kSystemCrash,
  };

  /// Replaces the file's contents with `bytes` so that the file holds either
  /// its old or its new contents at every moment: writes a temporary file
  /// beside it that takes what protects and describes the old one (owner,
  /// group and mode, and the extended attributes that hold a POSIX access
  /// list; on Windows the access list and attributes), and renames that
  /// over the name. Written in place instead, as a plain write would,
  /// where the replacement cannot be made (refused, no room or no name for
  /// a new file) or could not keep those, and for a file with more than one
  /// name, so that every name sees the new contents. An existing file that
  /// may not be written, or that is not a regular file, is left alone. Links
  /// as for open_read(). True when the new contents are in place. The
  /// decision between the ways is save_replacing() in pathlib/save.h.
  bool write_replacing(const std::string& bytes,
                       Durability durability = Durability::kSystemCrash) const;

  /// Writes the name's text to `out`, as messages show it.
  void output(std::ostream& out) const { out << text_; }

 private:
  /// The stream mode open_write() opens with.
  std::ios::openmode write_mode() const;

  std::string text_;
  bool binary_ = false;
};

/// `name` inside `directory`, joined as this system reads paths: with "/"
/// in general; on Windows with "\" after a "\\?\" prefix, where "/" is
/// a plain character, and with nothing in between after a bare root ("\"
/// or "/"), which a doubled separator would turn into a network path.
std::string join_path(const std::string& directory, const std::string& name);

/// Whether `path` is absolute as Windows reads it: from a drive's root
/// ("C:\…", "C:/…") or a network or device path ("\\server\…",
/// "\\?\…"). A path from the current drive's root ("\…") is not: it
/// depends on the current directory's drive.
bool is_absolute_windows_path(const std::string& path);

inline std::ostream& operator<<(std::ostream& out, const Filename& name) {
  name.output(out);
  return out;
}

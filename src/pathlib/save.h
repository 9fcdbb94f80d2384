#pragma once

#include <memory>
#include <string>

#include "pathlib/filename.h"

/// The steps a save of one file is made of, as one system takes them.
/// Which steps run, and in what order, is save_replacing()'s decision
/// alone; each system's file provides the steps (make_save_steps()), and
/// tests give a recording fake.
class SaveSteps {
 public:
  /// What examine() finds under the name.
  enum class Found {
    /// Nothing yet: a new file is made.
    kNothing,
    /// A file the save may replace.
    kFile,
    /// A file with more than one name (a hard link), or on Windows a name
    /// that leads out of its directory (a link): a new file under one name
    /// would leave the others with the old contents, or take the link's
    /// place.
    kLinkedFile,
    /// A file whose protection cannot be read, and so could not be kept by
    /// a new file.
    kFileWithUnreadableProtection,
    /// Nothing the save may touch: no regular file, a file that may not be
    /// written, or a name whose links may not be followed.
    kUntouchable,
  };

  /// How replace() ended.
  enum class Replacement {
    kDone,
    /// It cannot be made for a reason that is not the old file's: the
    /// directory or the name refused it (rights, a name too long, a target
    /// in use, every temporary name taken, on Windows a directory that
    /// cannot be held or a new file that landed outside it), there was no
    /// room for a new file (no free inode or block, a quota), or the new
    /// file could not keep what protects and describes the old one (an id
    /// the system cannot map, an attribute the file system refuses).
    /// Nothing was changed, and the file may still be written where it is.
    kRefused,
    /// It failed in a way a write in place would meet too (a failing disk,
    /// a file-size limit); the old file is as it was.
    kFailed,
  };

  virtual ~SaveSteps() = default;

  /// Looks at what the name leads to, and keeps what a replacement of it
  /// must take over.
  virtual Found examine() = 0;
  /// Writes a new file beside the target, with what examine() kept, and
  /// renames it over the name in one step.
  virtual Replacement replace(const std::string& bytes, Filename::Durability durability) = 0;
  /// Overwrites the file from its start and cuts it to the new length; the
  /// file is never emptied first.
  virtual bool write_in_place(const std::string& bytes, Filename::Durability durability) = 0;
};

/// Saves `bytes` under the name `steps` stand for: replace the file; where
/// the replacement cannot be made, or cannot keep the file's protection,
/// or would split a file with more than one name, write it in place, as a
/// plain write would; where either fails, or the name is untouchable, keep
/// the old file. True when the new contents are in place.
bool save_replacing(SaveSteps& steps, const std::string& bytes, Filename::Durability durability);

/// This system's steps for saving the file `name`.
std::unique_ptr<SaveSteps> make_save_steps(const std::string& name);

/// How many names the steps draw for a temporary file before a replacement
/// gives up: with 64 random bits each, only names planted on purpose, or a
/// fault, take them all.
constexpr int kTemporaryNameAttempts = 16;

/// `name`, a dot and the 8 bytes `bits` in lowercase hex: with random bits,
/// a temporary file's name nobody can foresee, and so plant something under.
std::string temporary_name(const std::string& name, const unsigned char (&bits)[8]);

/// Whether `candidate` is a name temporary_name() gives for `name` followed
/// by `suffix`: the name, a dot, 16 lowercase hex digits and the suffix,
/// nothing more. Only such names are taken for what a killed save left.
bool is_temporary_name(const std::string& candidate, const std::string& name,
                       const std::string& suffix);

#include "pathlib/filename.h"

#include "pathlib/ascii.h"
#include "pathlib/path_characters.h"

Filename Filename::binary_filename(const std::string& text) {
  Filename name(text);
  name.set_binary();
  return name;
}

void Filename::set_extension(const std::string& extension) {
  const std::size_t component = last_path_separator(text_);
  const std::size_t base = component == std::string::npos ? 0 : component + 1;
  const std::size_t dot = text_.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot != std::string::npos && dot > base) text_.erase(dot);
  text_ += '.';
  text_ += extension;
}

bool Filename::open_read(InputFile& in) const { return in.open(text_); }

std::ios::openmode Filename::write_mode() const {
  std::ios::openmode mode = std::ios::out | std::ios::trunc;
  if (binary_) mode |= std::ios::binary;
  return mode;
}

// Each byte looked at begins a character: the bytes before it are ASCII,
// which the code pages spell in one byte.
bool is_absolute_windows_path(const std::string& path) {
  const bool drive_root = path.size() >= 3 && ascii_upper(path[0]) >= 'A' &&
                          ascii_upper(path[0]) <= 'Z' && path[1] == ':' &&
                          is_path_separator(path[2]);
  const bool network = path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1]);
  return drive_root || network;
}

/*
 * Splits a search path text into directories once, at construction, and then looks a file name up
 * in each directory in that order. Every existing candidate is added to a caller's Results. Later
 * calls only read the directory list.
 */
#include "pathlib/dsearch_path.h"

#include <algorithm>

#include "pathlib/path_characters.h"

namespace {

const char kDefaultDelimiters[] = " \t\r\n;";

// "dir/" and "dir//" name the same directory as "dir"; a lone "/" stays.
// By characters: "\" may end a two-byte character of the code page.
std::string without_trailing_separators(std::string directory) {
  // The min term is 1 for any non-empty text, so "//" shrinks to "/" rather than to an empty
  // string.
  directory.resize(std::max<std::size_t>(length_without_trailing_separators(directory),
                                         std::min<std::size_t>(directory.size(), 1)));
  return directory;
}

}  // namespace

DSearchPath::DSearchPath(const std::string& path, const std::string& separator) {
  const std::string& delimiters = separator.empty() ? std::string(kDefaultDelimiters) : separator;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find_first_of(delimiters, start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      directories_.push_back(without_trailing_separators(path.substr(start, end - start)));
    }
    // Skips one delimiter; "a;;b" yields an empty piece between the two that the check above
    // drops, giving "a" and "b".
    start = end + 1;
  }
}

const std::string& DSearchPath::get_directory(std::size_t i) const {
  // Static, so the returned reference stays valid after the call.
  static const std::string kNone;
  return i < directories_.size() ? directories_[i] : kNone;
}

std::size_t DSearchPath::find_all_files(const Filename& name, Results& results) const {
  std::size_t found = 0;
  for (const std::string& directory : directories_) {
    Filename candidate(join_path(directory, name.get_fullpath()));
    // Keeps the binary mark, so a found file opens as the name asked.
    if (name.is_binary()) candidate.set_binary();
    if (candidate.exists()) {
      results.add_file(candidate);
      ++found;
    }
  }
  return found;
}

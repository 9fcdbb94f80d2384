#pragma once

#include <string>
#include <vector>

#include "platform/control_cache_layer.h"
#include "platform/registry.h"

/// Removes the browser control `control_file` (a name ending in ".dll")
/// with class identifier `class_id` (without braces): asks the control cache
/// service to remove each copy in the cache directory tree, then deletes the
/// files left there whose names start with the control's base name, asking
/// the user to close the browser when one is locked. A cache text that is
/// no absolute path removes nothing. False when the cache directory (text
/// in "ActiveXCache") or the service is unavailable: then "Error
/// uninstalling <control_file>!" is on std::cerr, nothing was removed, and
/// the run is to end with exit status 1.
/// Fixed contract: the part's name, in UpperCamelCase where the house style
/// (docs/developing.md) names functions in snake_case.
bool ActiveXRemover(Registry& registry, ControlCacheLayer& layer, const char* control_file,
                    const char* class_id);

/// Appends to `list` the full path (directory + "\" + name) of every file in
/// `directory` that matches the system file-name `pattern`, does not start
/// with "." and is not a link, then does the same in each subdirectory not
/// starting with "." and not a link; a directory where the pattern matches
/// nothing is not descended.
/// Fixed contract: the part's name, in UpperCamelCase where the house style
/// (docs/developing.md) names functions in snake_case.
void RecursiveFileSearch(ControlCacheLayer& layer, const std::string& directory,
                         const std::string& pattern, std::vector<std::string>& list);

#include "platform/activex_remover.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "platform/on_scope_exit.h"

namespace {

const char kInternetSettingsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char kCacheDirectoryValue[] = "ActiveXCache";
const std::uint32_t kCacheDirectorySize = 512;
const std::uint32_t kExclamationOk = 0x30;  // MB_OK | MB_ICONEXCLAMATION
const char kLockedText[] =
    "Please close all Internet Explorer browser windows, then press OK to continue Zindara "
    "un-installation.";
const char kLockedCaption[] = "Zindara Uninstaller";

bool hidden(const FindData& entry) { return !entry.name.empty() && entry.name[0] == '.'; }

bool is_directory(const FindData& entry) {
  return (entry.attributes & kFileAttributeDirectory) != 0;
}

// A link (a junction, a symbolic link, a mounted folder) may lead out of the
// cache, or back into it without end. A linked directory is never entered;
// a linked file is never listed, as deleting it may delete what it leads
// to (Wine follows a file link there).
bool is_link(const FindData& entry) { return (entry.attributes & kFileAttributeReparsePoint) != 0; }

// Only text names a directory: a number's or binary data's bytes may spell
// one all the same (a REG_DWORD 0x005C3A43 is "C:\").
bool is_text(std::uint32_t type) {
  return type == kRegistryString || type == kRegistryExpandString;
}

bool removal_failed(const char* control_file) {
  std::cerr << "Error uninstalling " << control_file << "!\n";
  return false;
}

// The cache directory's text from the registry: up to its NUL, or all the
// data when it was stored without one. False when the key or the value is
// missing, too long or no text.
bool read_cache_directory(Registry& registry, std::string* cache_directory) {
  RegistryKey key;
  if (!registry.open_local_machine_key(kInternetSettingsKey, RegistryAccess::kRead, &key)) {
    return false;
  }
  const OnScopeExit close_key([&] { registry.close_key(key); });
  char buffer[kCacheDirectorySize];
  std::uint32_t type = 0;
  std::uint32_t size = sizeof buffer;
  if (!registry.query_value(key, kCacheDirectoryValue, &type, buffer, &size) || !is_text(type)) {
    return false;
  }
  cache_directory->assign(buffer, std::find(buffer, buffer + size, '\0'));
  return true;
}

}  // namespace

void RecursiveFileSearch(ControlCacheLayer& layer, const std::string& directory,
                         const std::string& pattern, std::vector<std::string>& list) {
  FindData entry;
  SearchHandle search = layer.find_first_file((directory + "\\" + pattern).c_str(), &entry);
  if (search == kInvalidSearchHandle) return;
  do {
    if (!hidden(entry) && !is_directory(entry) && !is_link(entry)) {
      list.push_back(directory + "\\" + entry.name);
    }
  } while (layer.find_next_file(search, &entry));
  layer.find_close(search);

  search = layer.find_first_file((directory + "\\*").c_str(), &entry);
  if (search == kInvalidSearchHandle) return;
  do {
    if (is_directory(entry) && !hidden(entry) && !is_link(entry)) {
      RecursiveFileSearch(layer, directory + "\\" + entry.name, pattern, list);
    }
  } while (layer.find_next_file(search, &entry));
  layer.find_close(search);
}

bool ActiveXRemover(Registry& registry, ControlCacheLayer& layer, const char* control_file,
                    const char* class_id) {
  std::string cache_directory;
  if (!read_cache_directory(registry, &cache_directory)) return removal_failed(control_file);

  {
    // Freed once it has removed the copies, before what it left is deleted.
    LibraryOnDemand service(layer, "occache.dll");
    const ProcAddress remove_control = service.entry("RemoveControlByName");
    if (!remove_control) return removal_failed(control_file);
    // An empty or relative text (an unexpanded "%VARIABLE%" among them)
    // names no cache tree, and searched it would sweep the current directory
    // or drive: there is nothing to remove, and that is no failure.
    if (!layer.is_absolute_path(cache_directory)) return true;

    const std::string braced_class_id = std::string("{") + class_id + "}";
    std::vector<std::string> copies;
    RecursiveFileSearch(layer, cache_directory, control_file, copies);
    for (const std::string& copy : copies) {
      layer.remove_control_by_name(remove_control, copy.c_str(), braced_class_id.c_str(), nullptr,
                                   1, 1);
    }
  }

  // The file name less its ".dll".
  const std::size_t length = std::strlen(control_file);
  const std::string base_name(control_file, length > 4 ? length - 4 : length);
  // Loaded only when a locked file needs the box, as most runs show none.
  LibraryOnDemand user32(layer, "user32.dll");
  // Taken only now, so that it holds just what the service left behind.
  std::vector<std::string> remaining;
  RecursiveFileSearch(layer, cache_directory, base_name + "*", remaining);
  for (const std::string& file : remaining) {
    if (layer.delete_file(file.c_str())) continue;
    const std::uint32_t error = layer.get_last_error();
    if (error == kErrorAccessDenied || error == kErrorSharingViolation) {
      // A box that cannot be shown is passed over, as a failed one is.
      if (const ProcAddress message_box = user32.entry("MessageBoxA")) {
        layer.message_box(message_box, kLockedText, kLockedCaption, kExclamationOk);
      }
      layer.delete_file(file.c_str());
    }
  }
  return true;
}

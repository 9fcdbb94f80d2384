/*
 * Checks the removal of a cached control using recording fakes of the registry and of the file and
 * library calls. The removal reads the cache directory from the ActiveXCache value under Internet
 * Settings and loads occache.dll and its RemoveControlByName. It asks that service to remove each
 * copy named exactly like the control's file, frees the library, and then deletes with DeleteFileA
 * the other files in the cache that begin with the control's name. Failures before any change
 * print one line to stderr and return false, while failed deletions still return true.
 * ActiveXRemoverTest shares one registry and one layer, which the cases reset when they need fresh
 * ones; RecursiveFileSearchTest checks the walk alone over a fixed tree.
 */
#include "platform/activex_remover.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "fakes/recording_control_cache_layer.h"
#include "fakes/recording_registry.h"
#include "support/process_state.h"

namespace {

using Lines = std::vector<std::string>;

const char kSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char kClassId[] = "5E1F7A3C-9B24-4D86-A0C3-7F2B91D4E6A8";
// The service receives the class id in braces, though the remover is given it bare.
const char kBracedClassId[] = "{5E1F7A3C-9B24-4D86-A0C3-7F2B91D4E6A8}";
// The exact MessageBoxA call recorded for a locked file: text, caption and style flags as the fake
// prints them.
const char kLockedBox[] =
    "MessageBoxA \"Please close all Internet Explorer browser windows, then press OK to continue "
    "Zindara un-installation.\" \"Zindara Uninstaller\" 0x30";

// The calls that change something or talk to the user, without the searches.
Lines actions(const Lines& calls) {
  Lines result;
  for (const std::string& call : calls) {
    // rfind with position 0 can only match at the start, so this keeps every call that does not
    // begin with Find and drops the FindFirstFileA, FindNextFileA and FindClose records.
    if (call.rfind("Find", 0) != 0) result.push_back(call);
  }
  return result;
}

// Recorded form of one RemoveControlByName call for the copy at path.
std::string removal(const std::string& path) {
  return "RemoveControlByName " + path + " " + kBracedClassId + " null 1 1";
}

class ActiveXRemoverTest : public ::testing::Test {
 protected:
  // Each test starts with the settings key holding a text value that names C:\cache, and with a
  // layer that has no files.
  ActiveXRemoverTest() {
    registry_.add_key(kSettingsKey);
    // The explicit length 9 keeps the terminating NUL, which building the string from the bare
    // literal would drop: eight characters of C:\cache plus the NUL.
    registry_.put_data(kSettingsKey, "ActiveXCache", std::string("C:\\cache\0", 9));
  }

  // Captures stderr around the call, since a failing removal reports itself there.
  bool remove() {
    CaptureStderr err;
    const bool removed = ActiveXRemover(registry_, layer_, "zdinst.dll", kClassId);
    stderr_ = err.text();
    return removed;
  }

  RecordingRegistry registry_;
  RecordingControlCacheLayer layer_;
  std::string stderr_;
};

// kept_by_service makes the service leave the sub copy in place, so that copy is deleted after
// FreeLibrary along with the other matches. other.dll does not begin with the name and stays.
TEST_F(ActiveXRemoverTest, RemovesEveryCopyThenDeletesWhatIsLeft) {
  layer_.add_file("C:\\cache\\zdinst.dll");
  layer_.add_file("C:\\cache\\other.dll");
  layer_.add_file("C:\\cache\\zdinst.inf");
  layer_.add_file("C:\\cache\\sub\\zdinst.dll");
  layer_.add_file("C:\\cache\\sub\\ZDINST_data.bin");
  layer_.kept_by_service = {"C:\\cache\\sub\\zdinst.dll"};

  EXPECT_TRUE(remove());
  EXPECT_EQ(stderr_, "");
  // The value is queried with a 512-byte buffer, and the key is closed before any file work.
  EXPECT_EQ(registry_.calls, (Lines{"open " + std::string(kSettingsKey) + " read -> ok",
                                    "query ActiveXCache 512 -> ok", "close"}));
  EXPECT_EQ(actions(layer_.calls), (Lines{
                                       "LoadLibraryA occache.dll -> ok",
                                       "GetProcAddress RemoveControlByName -> ok",
                                       removal("C:\\cache\\zdinst.dll"),
                                       removal("C:\\cache\\sub\\zdinst.dll"),
                                       "FreeLibrary occache.dll",
                                       "DeleteFileA C:\\cache\\zdinst.inf -> ok",
                                       "DeleteFileA C:\\cache\\sub\\zdinst.dll -> ok",
                                       "DeleteFileA C:\\cache\\sub\\ZDINST_data.bin -> ok",
                                   }));
  EXPECT_EQ(layer_.files(), Lines{"C:\\cache\\other.dll"});
  // Every search handle opened during the walk has been closed.
  EXPECT_EQ(layer_.open_searches(), 0u);
}

// The service is loaded and freed even when no file carries the control's exact name.
TEST_F(ActiveXRemoverTest, WithoutACopyTheServiceIsNotCalledButFilesAreDeleted) {
  layer_.add_file("C:\\cache\\zdinst.inf");
  EXPECT_TRUE(remove());
  EXPECT_EQ(actions(layer_.calls),
            (Lines{"LoadLibraryA occache.dll -> ok", "GetProcAddress RemoveControlByName -> ok",
                   "FreeLibrary occache.dll", "DeleteFileA C:\\cache\\zdinst.inf -> ok"}));
}

// Both phases skip file links: the link at sub\zdinst.dll is not handed to the service, and
// neither link is deleted, so both targets outside the cache survive.
TEST_F(ActiveXRemoverTest, LinkedFilesAreNeitherRemovedNorDeleted) {
  // Wine deletes what a file link leads to: here, files outside the cache.
  layer_.add_file("C:\\outside\\control.dll");
  layer_.add_file("C:\\outside\\settings.cfg");
  layer_.add_file("C:\\cache\\zdinst.dll");
  layer_.add_file_link("C:\\cache\\zdinst.cfg", "C:\\outside\\settings.cfg");
  layer_.add_file("C:\\cache\\sub\\zdinst.inf");
  layer_.add_file_link("C:\\cache\\sub\\zdinst.dll", "C:\\outside\\control.dll");

  EXPECT_TRUE(remove());
  EXPECT_EQ(actions(layer_.calls),
            (Lines{"LoadLibraryA occache.dll -> ok", "GetProcAddress RemoveControlByName -> ok",
                   removal("C:\\cache\\zdinst.dll"), "FreeLibrary occache.dll",
                   "DeleteFileA C:\\cache\\sub\\zdinst.inf -> ok"}));
  EXPECT_EQ(layer_.files(), (Lines{"C:\\outside\\control.dll", "C:\\outside\\settings.cfg"}));
}

// Each case stops before any file changes. The registry cases make no layer call at all, a missing
// service stops at LoadLibraryA, and a missing entry point still frees the library.
TEST_F(ActiveXRemoverTest, NoCacheOrNoServiceFailsBeforeRemovingAnything) {
  const std::string cache = std::string("C:\\cache\0", 9);
  struct Case {
    const char* what;
    bool key_present;
    std::optional<std::string> cache_data;
    std::set<std::string> unloadable;
    std::set<std::string> missing_entry_points;
    Lines layer_calls;
  } cases[] = {
      {"no settings key", false, std::nullopt, {}, {}, {}},
      {"no cache value", true, std::nullopt, {}, {}, {}},
      {"cache value longer than 512 bytes", true, std::string(513, 'c'), {}, {}, {}},
      {"no cache service", true, cache, {"occache.dll"}, {}, {"LoadLibraryA occache.dll -> fail"}},
      // The service is looked for first, whatever the text names.
      {"relative cache value and no cache service",
       true,
       std::string("cache\0", 6),
       {"occache.dll"},
       {},
       {"LoadLibraryA occache.dll -> fail"}},
      {"no removal entry point",
       true,
       cache,
       {},
       {"RemoveControlByName"},
       {"LoadLibraryA occache.dll -> ok", "GetProcAddress RemoveControlByName -> missing",
        "FreeLibrary occache.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture already stored a key and a valid value, so each case starts from an empty
    // registry and adds only what it names.
    registry_ = RecordingRegistry();
    if (c.key_present) registry_.add_key(kSettingsKey);
    if (c.cache_data) {
      registry_.put_data(kSettingsKey, "ActiveXCache", *c.cache_data);
    }
    layer_ = RecordingControlCacheLayer();
    layer_.add_file("C:\\cache\\zdinst.dll");
    layer_.unloadable = c.unloadable;
    layer_.missing_entry_points = c.missing_entry_points;

    EXPECT_FALSE(remove());
    EXPECT_EQ(stderr_, "Error uninstalling zdinst.dll!\n");
    EXPECT_EQ(layer_.calls, c.layer_calls);
    EXPECT_EQ(layer_.files(), Lines{"C:\\cache\\zdinst.dll"});
    // The key is closed on every failure path too.
    EXPECT_EQ(registry_.open_count(), 0u);
  }
}

// Only string and expand-string values name a directory. Any other type fails with the same stderr
// line before the service is loaded. C:\zdinst.log, which a search of the whole drive would reach,
// stays in every case.
TEST_F(ActiveXRemoverTest, OnlyTextNamesACache) {
  const std::uint32_t kMultiString = 7;
  struct Case {
    const char* what;
    std::string data;
    std::uint32_t type;
    bool text;
  } cases[] = {
      {"text", std::string("C:\\cache\0", 9), kRegistryString, true},
      {"text to expand", std::string("C:\\cache\0", 9), kRegistryExpandString, true},
      // The bytes of C:\ and a NUL: searched, the whole drive.
      {"dword 0x005C3A43", std::string("C:\\\0", 4), kRegistryDword, false},
      {"dword 0", std::string(4, '\0'), kRegistryDword, false},
      {"binary", std::string("C:\\cache\0", 9), kRegistryBinary, false},
      {"list of texts", std::string("C:\\cache\0\0", 10), kMultiString, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    registry_ = RecordingRegistry();
    registry_.add_key(kSettingsKey);
    registry_.put_data(kSettingsKey, "ActiveXCache", c.data, c.type);
    layer_ = RecordingControlCacheLayer();
    layer_.add_file("C:\\zdinst.log");
    layer_.add_file("C:\\cache\\zdinst.dll");

    // An empty call list on rejection shows that the type is judged before LoadLibraryA.
    EXPECT_EQ(remove(), c.text);
    if (c.text) {
      EXPECT_EQ(stderr_, "");
      EXPECT_EQ(layer_.files(), Lines{"C:\\zdinst.log"});
    } else {
      EXPECT_EQ(stderr_, "Error uninstalling zdinst.dll!\n");
      EXPECT_EQ(layer_.calls, Lines{});
      EXPECT_EQ(layer_.files(), (Lines{"C:\\zdinst.log", "C:\\cache\\zdinst.dll"}));
    }
    EXPECT_EQ(registry_.open_count(), 0u);
  }
}

// The service is still loaded and freed, but no search is made, nothing is printed and the result
// is true. The value is not expanded: %WINDIR% stays literal and so does not count as absolute.
TEST_F(ActiveXRemoverTest, TextThatNamesNoAbsoluteDirectoryRemovesNothingAndIsNoFailure) {
  // Searched, each would sweep the current drive or directory.
  const std::string texts[] = {
      std::string("\0", 1),        "",
      std::string("cache\0", 6),   std::string("\\cache\0", 7),
      std::string("C:cache\0", 8), std::string("%WINDIR%\\cache\0", 15),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    registry_.put_data(kSettingsKey, "ActiveXCache", text, kRegistryExpandString);
    layer_ = RecordingControlCacheLayer();
    layer_.add_file("C:\\cache\\zdinst.dll");

    EXPECT_TRUE(remove());
    EXPECT_EQ(stderr_, "");
    EXPECT_EQ(layer_.calls,
              (Lines{"LoadLibraryA occache.dll -> ok", "GetProcAddress RemoveControlByName -> ok",
                     "FreeLibrary occache.dll"}));
    EXPECT_EQ(layer_.files(), Lines{"C:\\cache\\zdinst.dll"});
  }
}

TEST_F(ActiveXRemoverTest, CacheDirectoryIsTheDataUpToItsNulUsedAsStored) {
  struct Case {
    std::string data;
    std::string first_search;
  } cases[] = {
      {std::string("D:\\ie\\cache\0C:\\old", 19), "D:\\ie\\cache\\zdinst.dll"},
      {"D:\\no-nul", "D:\\no-nul\\zdinst.dll"},
      {"C:\\" + std::string(509, 'x'), "C:\\" + std::string(509, 'x') + "\\zdinst.dll"},
      {std::string("C:\\cache\\\0", 10), "C:\\cache\\\\zdinst.dll"},
      {"D:/cache", "D:/cache\\zdinst.dll"},
      {"\\\\server\\cache", "\\\\server\\cache\\zdinst.dll"},
      {"\\\\?\\D:\\cache", "\\\\?\\D:\\cache\\zdinst.dll"},
  };
  for (const Case& c : cases) {
    registry_.put_data(kSettingsKey, "ActiveXCache", c.data);
    layer_ = RecordingControlCacheLayer();
    EXPECT_TRUE(remove());
    // Calls 0 and 1 are the service's LoadLibraryA and GetProcAddress, so index 2 is the first
    // search, which finds nothing in the empty layer.
    ASSERT_GE(layer_.calls.size(), 3u);
    EXPECT_EQ(layer_.calls[2], "FindFirstFileA " + c.first_search + " -> none");
  }
}

// failures gives, per path, the error codes its successive DeleteFileA calls fail with; later
// calls succeed. Codes 5 and 32 show the box and allow one retry. user32.dll is loaded at the
// first such file, MessageBoxA is looked up again for each one, and the library is freed once at
// the end. A retry that fails again leaves the file, with no third attempt.
TEST_F(ActiveXRemoverTest, LockedFilesGetOneBoxAndOneMoreAttemptEach) {
  const std::string a = "C:\\cache\\zdinst.a";
  const std::string b = "C:\\cache\\zdinst.b";
  const std::string load_box = "LoadLibraryA user32.dll -> ok";
  const std::string take_box = "GetProcAddress MessageBoxA -> ok";
  // The message box's library is loaded at the first locked file only.
  struct Case {
    std::map<std::string, std::vector<std::uint32_t>> failures;
    Lines deletions;
    Lines left;
  } cases[] = {
      {{{a, {5}}},
       {"DeleteFileA " + a + " -> fail", "GetLastError -> 5", load_box, take_box, kLockedBox,
        "DeleteFileA " + a + " -> ok", "DeleteFileA " + b + " -> ok", "FreeLibrary user32.dll"},
       {}},
      {{{a, {32}}, {b, {32, 32}}},
       {"DeleteFileA " + a + " -> fail", "GetLastError -> 32", load_box, take_box, kLockedBox,
        "DeleteFileA " + a + " -> ok", "DeleteFileA " + b + " -> fail", "GetLastError -> 32",
        take_box, kLockedBox, "DeleteFileA " + b + " -> fail", "FreeLibrary user32.dll"},
       {b}},
      {{{a, {5, 5}}},
       {"DeleteFileA " + a + " -> fail", "GetLastError -> 5", load_box, take_box, kLockedBox,
        "DeleteFileA " + a + " -> fail", "DeleteFileA " + b + " -> ok", "FreeLibrary user32.dll"},
       {a}},
      // Other reasons are passed over without a box or another attempt.
      {{{a, {2}}, {b, {1224}}},
       {"DeleteFileA " + a + " -> fail", "GetLastError -> 2", "DeleteFileA " + b + " -> fail",
        "GetLastError -> 1224"},
       {a, b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deletions.front());
    layer_ = RecordingControlCacheLayer();
    layer_.add_file(a);
    layer_.add_file(b);
    layer_.delete_failures = c.failures;
    EXPECT_TRUE(remove());
    EXPECT_EQ(stderr_, "");
    const Lines acted = actions(layer_.calls);
    // No file here is named zdinst.dll, so no removal comes between the service's three calls, and
    // the deletions start at index 3.
    EXPECT_EQ(Lines(acted.begin() + 3, acted.end()), c.deletions);
    EXPECT_EQ(layer_.files(), c.left);
  }
}

// When user32.dll cannot be loaded, the load is tried again at each locked file and the library is
// never freed. When MessageBoxA is missing, the library is loaded once and freed at the end.
// Either way the retry still happens, so both files go.
TEST_F(ActiveXRemoverTest, BoxThatCannotBeShownIsPassedOverAndTheFileTriedAgain) {
  const std::string a = "C:\\cache\\zdinst.a";
  const std::string b = "C:\\cache\\zdinst.b";
  struct Case {
    const char* what;
    std::set<std::string> unloadable;
    std::set<std::string> missing_entry_points;
    Lines deletions;
  } cases[] = {
      // Each locked file tries the load again.
      {"no user32.dll",
       {"user32.dll"},
       {},
       {"DeleteFileA " + a + " -> fail", "GetLastError -> 5", "LoadLibraryA user32.dll -> fail",
        "DeleteFileA " + a + " -> ok", "DeleteFileA " + b + " -> fail", "GetLastError -> 32",
        "LoadLibraryA user32.dll -> fail", "DeleteFileA " + b + " -> ok"}},
      {"no MessageBoxA",
       {},
       {"MessageBoxA"},
       {"DeleteFileA " + a + " -> fail", "GetLastError -> 5", "LoadLibraryA user32.dll -> ok",
        "GetProcAddress MessageBoxA -> missing", "DeleteFileA " + a + " -> ok",
        "DeleteFileA " + b + " -> fail", "GetLastError -> 32",
        "GetProcAddress MessageBoxA -> missing", "DeleteFileA " + b + " -> ok",
        "FreeLibrary user32.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layer_ = RecordingControlCacheLayer();
    layer_.add_file(a);
    layer_.add_file(b);
    layer_.delete_failures = {{a, {5}}, {b, {32}}};
    layer_.unloadable = c.unloadable;
    layer_.missing_entry_points = c.missing_entry_points;
    EXPECT_TRUE(remove());
    EXPECT_EQ(stderr_, "");
    const Lines acted = actions(layer_.calls);
    EXPECT_EQ(Lines(acted.begin() + 3, acted.end()), c.deletions);
    EXPECT_TRUE(layer_.files().empty());
  }
}

// A cache tree with names that test each search rule; enumeration follows
// the order of addition.
class RecursiveFileSearchTest : public ::testing::Test {
 protected:
  // The order of addition sets the listing order, so b.txt precedes a.txt. .hidden.txt and .git
  // test the dot rule, dir.txt is a directory matching *.txt, and plain\deeper is reached only
  // when plain has a match.
  RecursiveFileSearchTest() {
    layer_.add_file("C:\\c\\b.txt");
    layer_.add_file("C:\\c\\a.txt");
    layer_.add_file("C:\\c\\.hidden.txt");
    layer_.add_file("C:\\c\\dir.txt\\inner.txt");
    layer_.add_file("C:\\c\\.git\\config.txt");
    layer_.add_file("C:\\c\\plain\\deeper\\deep.txt");
    layer_.add_file("C:\\c\\sub\\w.txt");
    layer_.add_file("C:\\c\\sub\\w.dat");
    layer_.add_file("C:\\c\\sub\\inner\\v.txt");
    layer_.add_file("C:\\c\\sub\\inner\\w.txt");
  }

  // The list is seeded with one entry to show that the search appends without clearing. That entry
  // is stripped before returning, and each call checks that every handle was closed.
  Lines search(const std::string& directory, const std::string& pattern) {
    Lines list = {"kept"};
    RecursiveFileSearch(layer_, directory, pattern, list);
    EXPECT_EQ(layer_.open_searches(), 0u);
    return Lines(list.begin() + 1, list.end());
  }

  RecordingControlCacheLayer layer_;
};

// A directory's subdirectories are searched only when its own search matched something, a matching
// directory included. With *, plain matches itself, so deeper is reached. %CACHE% is taken
// literally and names no directory.
TEST_F(RecursiveFileSearchTest, OwnMatchesFirstThenSubdirectoriesDepthFirst) {
  struct Case {
    std::string directory;
    std::string pattern;
    Lines found;
  } cases[] = {
      // "dir.txt" matches but is a directory: not listed, yet descended as one;
      // "plain" holds no match, so "deeper" below it is never searched.
      {"C:\\c",
       "*.txt",
       {"C:\\c\\b.txt", "C:\\c\\a.txt", "C:\\c\\dir.txt\\inner.txt", "C:\\c\\sub\\w.txt",
        "C:\\c\\sub\\inner\\v.txt", "C:\\c\\sub\\inner\\w.txt"}},
      {"C:\\c\\sub", "w*", {"C:\\c\\sub\\w.txt", "C:\\c\\sub\\w.dat", "C:\\c\\sub\\inner\\w.txt"}},
      // The top directory holds no w.txt, so its subdirectories are not searched.
      {"C:\\c", "w.txt", {}},
      {"C:\\c",
       "*",
       {"C:\\c\\b.txt", "C:\\c\\a.txt", "C:\\c\\dir.txt\\inner.txt",
        "C:\\c\\plain\\deeper\\deep.txt", "C:\\c\\sub\\w.txt", "C:\\c\\sub\\w.dat",
        "C:\\c\\sub\\inner\\v.txt", "C:\\c\\sub\\inner\\w.txt"}},
      {"%CACHE%", "*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory + "\\" + c.pattern);
    EXPECT_EQ(search(c.directory, c.pattern), c.found);
  }
}

// The expected list is the same as with no links. No recorded call names a path through out, back
// or up, so no search entered any link.
TEST_F(RecursiveFileSearchTest, LinkedDirectoriesAreNeverEntered) {
  // One link leads out of the tree, two lead back into it.
  layer_.add_file("C:\\elsewhere\\x.txt");
  layer_.add_directory_link("C:\\c\\out", "C:\\elsewhere");
  layer_.add_directory_link("C:\\c\\sub\\back", "C:\\c");
  layer_.add_directory_link("C:\\c\\sub\\inner\\up", "C:\\c\\sub");
  EXPECT_EQ(search("C:\\c", "*.txt"),
            (Lines{"C:\\c\\b.txt", "C:\\c\\a.txt", "C:\\c\\dir.txt\\inner.txt", "C:\\c\\sub\\w.txt",
                   "C:\\c\\sub\\inner\\v.txt", "C:\\c\\sub\\inner\\w.txt"}));
  for (const std::string& call : layer_.calls) {
    for (const char* link : {"\\out\\", "\\back\\", "\\up\\"}) {
      EXPECT_EQ(call.find(link), std::string::npos) << call;
    }
  }
}

TEST_F(RecursiveFileSearchTest, DotNamesAreNeverSearched) {
  search("C:\\c", "*");
  for (const std::string& call : layer_.calls) {
    EXPECT_EQ(call.find("FindFirstFileA C:\\c\\."), std::string::npos) << call;
  }
}

}  // namespace

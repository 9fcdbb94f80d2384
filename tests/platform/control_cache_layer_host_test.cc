#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "platform/activex_remover.h"
#include "platform/control_cache_layer.h"
#include "support/scratch_files.h"

namespace {

// The system's layer over a real directory tree, addressed as the removal
// addresses it: directory + "\" + name.
class HostControlCacheLayerTest : public ::testing::Test {
 protected:
  HostControlCacheLayerTest() {
    for (const char* name :
         {"zdinst.dll", "ZDINST.INF", "zdinst", "xzdinst.dll", "zd.dll", "zdinstdir/zdinst.dll",
          "zdinstdir/nested/zdinst.dat", "other/zdinst.dll"}) {
      make_dirs(dir_.path() + "/" + std::string(name).substr(0, std::string(name).rfind('/') + 1));
      write_bytes(dir_.file(name), "x");
    }
  }

  // The names one search gives, with a "/" after those it marks as directories.
  std::set<std::string> find(const std::string& pattern) {
    std::set<std::string> names;
    FindData entry;
    const SearchHandle search =
        layer_->find_first_file((dir_.path() + "\\" + pattern).c_str(), &entry);
    if (search == kInvalidSearchHandle) {
      names.insert("<none: " + std::to_string(layer_->get_last_error()) + ">");
      return names;
    }
    do {
      names.insert(entry.name + (entry.attributes & kFileAttributeDirectory ? "/" : ""));
    } while (layer_->find_next_file(search, &entry));
    layer_->find_close(search);
    return names;
  }

  ScratchDir dir_;
  std::unique_ptr<ControlCacheLayer> layer_ = make_system_control_cache_layer();
};

TEST_F(HostControlCacheLayerTest, PatternsMatchLikeTheSystemsFileNamePatterns) {
  struct Case {
    const char* pattern;
    std::set<std::string> names;
  } cases[] = {
      {"zdinst*", {"ZDINST.INF", "zdinst", "zdinst.dll", "zdinstdir/"}},
      {"ZdInst.DLL", {"zdinst.dll"}},
      {"*.dll", {"xzdinst.dll", "zd.dll", "zdinst.dll"}},
      {"*inst.d*", {"xzdinst.dll", "zdinst.dll"}},
      {"z?.dll", {"zd.dll"}},
      {"*",
       {"./", "../", "ZDINST.INF", "other/", "xzdinst.dll", "zd.dll", "zdinst", "zdinst.dll",
        "zdinstdir/"}},
      {"zdinst.dl", {"<none: 2>"}},
      {"missing\\*", {"<none: 3>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(find(c.pattern), c.names);
  }
}

TEST_F(HostControlCacheLayerTest, SearchAndDeletionWorkOnTheRealTree) {
  std::vector<std::string> found;
  RecursiveFileSearch(*layer_, dir_.path(), "zdinst*", found);
  const std::string top = dir_.path();
  // Names in order, ignoring case; subdirectories are descended whatever
  // their names, and "zdinstdir" itself is not listed.
  EXPECT_EQ(found,
            (std::vector<std::string>{top + "\\zdinst", top + "\\zdinst.dll", top + "\\ZDINST.INF",
                                      top + "\\other\\zdinst.dll", top + "\\zdinstdir\\zdinst.dll",
                                      top + "\\zdinstdir\\nested\\zdinst.dat"}));

  for (const std::string& path : found) EXPECT_TRUE(layer_->delete_file(path.c_str())) << path;
  EXPECT_EQ(read_bytes(dir_.file("zdinstdir/nested/zdinst.dat")), "");
  EXPECT_EQ(read_bytes(dir_.file("zd.dll")), "x");

  EXPECT_FALSE(layer_->delete_file(found.front().c_str()));
  EXPECT_EQ(layer_->get_last_error(), kErrorFileNotFound);
}

TEST_F(HostControlCacheLayerTest, LinksAreReparsePointsAndNeverWalked) {
  ScratchDir outside;
  write_bytes(outside.file("zdinst.dll"), "outside");
  ASSERT_EQ(symlink(outside.path().c_str(), dir_.file("zdinst_out").c_str()), 0);
  // Two links back into the tree: walked, they would multiply every search.
  ASSERT_EQ(symlink(dir_.path().c_str(), dir_.file("zdinstdir/loop").c_str()), 0);
  ASSERT_EQ(symlink("..", dir_.file("zdinstdir/nested/up").c_str()), 0);
  ASSERT_EQ(symlink("zd.dll", dir_.file("zdinst.lnk").c_str()), 0);

  FindData entry;
  const SearchHandle search =
      layer_->find_first_file((dir_.path() + "\\zdinst_out").c_str(), &entry);
  ASSERT_NE(search, kInvalidSearchHandle);
  layer_->find_close(search);
  EXPECT_EQ(entry.attributes, kFileAttributeDirectory | kFileAttributeReparsePoint);

  std::vector<std::string> found;
  RecursiveFileSearch(*layer_, dir_.path(), "zdinst*", found);
  const std::string top = dir_.path();
  // The link to a file is passed over too: under Wine, deleting it deletes
  // what it leads to.
  EXPECT_EQ(found,
            (std::vector<std::string>{top + "\\zdinst", top + "\\zdinst.dll", top + "\\ZDINST.INF",
                                      top + "\\other\\zdinst.dll", top + "\\zdinstdir\\zdinst.dll",
                                      top + "\\zdinstdir\\nested\\zdinst.dat"}));
}

// What is listed may be swapped for a link before it is deleted: an entry
// itself, or a directory on its way. Deletion judges the entry again, in
// the directory as it was listed: a link is passed over, and a file listed
// in a directory moved away since is deleted there. What the link leads to
// outside stays, and so does the link.
TEST_F(HostControlCacheLayerTest, EntrySwappedForALinkAfterTheListingIsPassedOver) {
  const struct {
    const char* swapped;  // below the tree
    const char* deleted;  // below the tree
    const char* listed;   // where the file listed is now, or nullptr
  } cases[] = {{"zdinst.dll", "zdinst.dll", nullptr},
               {"zdinstdir", "zdinstdir\\zdinst.dll", "zdinstdir.old/zdinst.dll"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swapped);
    ScratchDir tree;
    ScratchDir outside;
    make_dirs(tree.file("zdinstdir"));
    write_bytes(tree.file("zdinst.dll"), "cache");
    write_bytes(tree.file("zdinstdir/zdinst.dll"), "cache");
    write_bytes(outside.file("zdinst.dll"), "outside");
    const std::unique_ptr<ControlCacheLayer> layer = make_system_control_cache_layer();
    std::vector<std::string> found;
    RecursiveFileSearch(*layer, tree.path(), "zdinst*", found);
    ASSERT_EQ(found.size(), 2u);

    const std::string swapped = tree.file(c.swapped);
    const std::string target =
        std::string(c.swapped) == "zdinstdir" ? outside.path() : outside.file("zdinst.dll");
    ASSERT_EQ(std::rename(swapped.c_str(), (swapped + ".old").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), swapped.c_str()), 0);

    EXPECT_EQ(layer->delete_file((tree.path() + "\\" + c.deleted).c_str()), c.listed != nullptr);
    if (c.listed) {
      EXPECT_NE(access(tree.file(c.listed).c_str(), F_OK), 0);
    }
    EXPECT_EQ(read_bytes(outside.file("zdinst.dll")), "outside");
    char link[4096];
    EXPECT_EQ(readlink(swapped.c_str(), link, sizeof link), static_cast<ssize_t>(target.size()));
  }
}

TEST_F(HostControlCacheLayerTest, OnlyAbsolutePathsAreAbsolute) {
  for (const char* path : {"/var/cache", "\\var\\cache", "/"}) {
    EXPECT_TRUE(layer_->is_absolute_path(path)) << path;
  }
  for (const char* path : {"", "cache", "./cache", "C:\\cache", "%CACHE%"}) {
    EXPECT_FALSE(layer_->is_absolute_path(path)) << path;
  }
}

TEST_F(HostControlCacheLayerTest, ControlCacheServiceIsNotThere) {
  EXPECT_EQ(layer_->load_library("occache.dll"), 0u);
  EXPECT_EQ(layer_->get_last_error(), kErrorModNotFound);
}

}  // namespace

// The control cache layer's file calls against the Windows file system.
#include <windows.h>

#include <cstdlib>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "pathlib/filename.h"
#include "platform/control_cache_layer.h"
#include "support/scratch_files.h"

namespace {

constexpr std::uint32_t kLinkOrDirectory = kFileAttributeDirectory | kFileAttributeReparsePoint;

class Win32ControlCacheLayerTest : public ::testing::Test {
 protected:
  // The names one search gives, with a "/" after those marked as directories.
  std::set<std::string> search(const std::string& pattern) {
    std::set<std::string> names;
    FindData entry;
    const SearchHandle handle =
        layer_->find_first_file((dir_.path() + "\\" + pattern).c_str(), &entry);
    if (handle == kInvalidSearchHandle) return names;
    do {
      names.insert(entry.name + (entry.attributes & kFileAttributeDirectory ? "/" : ""));
    } while (layer_->find_next_file(handle, &entry));
    layer_->find_close(handle);
    return names;
  }

  ScratchDir dir_;
  std::unique_ptr<ControlCacheLayer> layer_ = make_system_control_cache_layer();
};

TEST_F(Win32ControlCacheLayerTest, SearchFindsMatchesOfEitherCaseAndMarksDirectories) {
  write_bytes("zdinst.dll", "");
  write_bytes("ZDINST.inf", "");
  write_bytes("other.txt", "");
  make_dirs("zdinst.dir");
  EXPECT_EQ(search("zdinst*"), (std::set<std::string>{"zdinst.dll", "ZDINST.inf", "zdinst.dir/"}));
  EXPECT_EQ(search("absent*"), std::set<std::string>{});
  EXPECT_EQ(layer_->get_last_error(), kErrorFileNotFound);
}

TEST_F(Win32ControlCacheLayerTest, SearchMarksFileLinksAsReparsePointsAndNothingElse) {
  make_dirs("outside");
  write_bytes("outside\\zdinst.cfg", "");
  make_dirs("cache");
  write_bytes("cache\\zdinst.dll", "");
  // A second name of a file is no link: deleting it leaves the other name.
  ASSERT_TRUE(CreateHardLinkA("cache\\zdinst.inf", "outside\\zdinst.cfg", nullptr));
  // Windows makes a symbolic link where the user may (developer mode, or
  // the privilege); Wine reports success and makes none.
  const DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  CreateSymbolicLinkA((dir_.path() + "\\cache\\zdinst.cfg").c_str(),
                      (dir_.path() + "\\outside\\zdinst.cfg").c_str(), kUnprivileged);
  const bool linked = GetFileAttributesA("cache\\zdinst.cfg") != INVALID_FILE_ATTRIBUTES;

  std::map<std::string, std::uint32_t> found;
  FindData entry;
  const SearchHandle handle =
      layer_->find_first_file((dir_.path() + "\\cache\\zdinst*").c_str(), &entry);
  ASSERT_NE(handle, kInvalidSearchHandle);
  do {
    found[entry.name] = entry.attributes & kFileAttributeReparsePoint;
  } while (layer_->find_next_file(handle, &entry));
  layer_->find_close(handle);

  std::map<std::string, std::uint32_t> expected = {{"zdinst.dll", 0}, {"zdinst.inf", 0}};
  if (linked) expected["zdinst.cfg"] = kFileAttributeReparsePoint;
  EXPECT_EQ(found, expected);
}

TEST_F(Win32ControlCacheLayerTest, SubdirectoriesAreHeldAsListedOrNotEntered) {
  make_dirs("cache\\held");
  make_dirs("cache\\in_use");
  // Someone who may rename or delete in_use: it cannot be held without
  // shared deletion, and so is reported as a link, never entered.
  const HANDLE other = CreateFileA("cache\\in_use", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);

  std::map<std::string, std::uint32_t> found;
  FindData entry;
  const SearchHandle handle = layer_->find_first_file((dir_.path() + "\\cache\\*").c_str(), &entry);
  ASSERT_NE(handle, kInvalidSearchHandle);
  do {
    if (entry.name[0] != '.') found[entry.name] = entry.attributes & kLinkOrDirectory;
  } while (layer_->find_next_file(handle, &entry));
  layer_->find_close(handle);
  CloseHandle(other);

  EXPECT_EQ(found, (std::map<std::string, std::uint32_t>{{"held", kFileAttributeDirectory},
                                                         {"in_use", kLinkOrDirectory}}));
  // Listed, held is held until the layer ends: nobody renames it meanwhile.
  EXPECT_FALSE(MoveFileA("cache\\held", "cache\\moved"));
  layer_.reset();
  EXPECT_TRUE(MoveFileA("cache\\held", "cache\\moved"));
}

TEST_F(Win32ControlCacheLayerTest, DeletionTellsWhyItFailed) {
  write_bytes("free", "");
  EXPECT_TRUE(layer_->delete_file("free"));
  EXPECT_FALSE(Filename("free").exists());

  EXPECT_FALSE(layer_->delete_file("free"));
  EXPECT_EQ(layer_->get_last_error(), kErrorFileNotFound);

  // A file in use without shared deletion: the case that makes the removal
  // ask the user to close the browser.
  write_bytes("in_use", "");
  const HANDLE held = CreateFileA("in_use", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(layer_->delete_file("in_use"));
  EXPECT_EQ(layer_->get_last_error(), kErrorSharingViolation);
  CloseHandle(held);

  write_bytes("read_only", "");
  ASSERT_TRUE(SetFileAttributesA("read_only", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(layer_->delete_file("read_only"));
  EXPECT_EQ(layer_->get_last_error(), kErrorAccessDenied);
  SetFileAttributesA("read_only", FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32ControlCacheLayerTest, LibrariesLoadByNameAtRunTime) {
  const LibraryHandle kernel = layer_->load_library("kernel32.dll");
  ASSERT_NE(kernel, 0u);
  EXPECT_NE(layer_->get_proc_address(kernel, "GetTickCount"), 0u);
  EXPECT_EQ(layer_->get_proc_address(kernel, "NoSuchEntryPoint"), 0u);
  layer_->free_library(kernel);

  EXPECT_EQ(layer_->load_library("prefgen-absent.dll"), 0u);
  EXPECT_EQ(layer_->get_last_error(), kErrorModNotFound);
}

TEST_F(Win32ControlCacheLayerTest, LibrariesComeFromTheSystemDirectoryOnly) {
  char system[MAX_PATH];
  const UINT length = GetSystemDirectoryA(system, sizeof system);
  ASSERT_TRUE(length > 0 && length < sizeof system);
  // A library that the current directory holds and the system's does not.
  ASSERT_TRUE(
      CopyFileA((std::string(system) + "\\version.dll").c_str(), "prefgen-planted.dll", FALSE));
  EXPECT_EQ(layer_->load_library("prefgen-planted.dll"), 0u);
  EXPECT_EQ(layer_->get_last_error(), kErrorModNotFound);

  const LibraryHandle version = layer_->load_library("version.dll");
  ASSERT_NE(version, 0u);
  char loaded[MAX_PATH];
  ASSERT_NE(GetModuleFileNameA(reinterpret_cast<HMODULE>(version), loaded, sizeof loaded), 0u);
  EXPECT_EQ(lstrcmpiA(loaded, (std::string(system) + "\\version.dll").c_str()), 0) << loaded;
  layer_->free_library(version);
}

}  // namespace

namespace {

// What a message box showed, read from its window when it became active.
struct ShownBox {
  std::string caption;
  std::string text;
  bool ok_button = false;
  bool other_button = false;
  bool exclamation_icon = false;
  HWND owner = nullptr;
  bool topmost = false;
};
ShownBox g_shown;

HWND g_box = nullptr;

// Reads the box once its dialog has filled it in, then presses its OK
// button. Runs from the box's own message loop.
void CALLBACK read_and_close_box(HWND, UINT, UINT_PTR timer, DWORD) {
  if (!g_box) return;
  KillTimer(nullptr, timer);
  char text[512] = "";
  GetWindowTextA(g_box, text, sizeof text);
  g_shown.caption = text;
  // The text control and the icon of the system's message box dialog.
  const int kTextId = 0xFFFF, kIconId = 0x440;
  text[0] = '\0';
  GetDlgItemTextA(g_box, kTextId, text, sizeof text);
  g_shown.text = text;
  g_shown.ok_button = GetDlgItem(g_box, IDOK) != nullptr;
  for (int id : {IDCANCEL, IDYES, IDNO, IDRETRY, IDABORT, IDIGNORE}) {
    if (GetDlgItem(g_box, id)) g_shown.other_button = true;
  }
  const HWND icon = GetDlgItem(g_box, kIconId);
  g_shown.exclamation_icon =
      icon && reinterpret_cast<HICON>(SendMessageA(icon, STM_GETICON, 0, 0)) ==
                  LoadIconA(nullptr, IDI_EXCLAMATION);
  g_shown.owner = GetWindow(g_box, GW_OWNER);
  g_shown.topmost = (GetWindowLongA(g_box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  PostMessageA(g_box, WM_COMMAND, IDOK, 0);
}

// Notes the box when it becomes active.
LRESULT CALLBACK note_box(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE && !g_box) g_box = reinterpret_cast<HWND>(wparam);
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Needs a desktop that shows windows; the Wine black-box suite runs it on
// its X display.
TEST(Win32ControlCacheLayerOnADisplay, MessageBoxShowsTextCaptionAndButton) {
  if (!std::getenv("PREFGEN_TEST_DISPLAY")) GTEST_SKIP() << "no display to show a box on";
  std::unique_ptr<ControlCacheLayer> layer = make_system_control_cache_layer();
  const LibraryHandle user32 = layer->load_library("user32.dll");
  ASSERT_NE(user32, 0u);
  const ProcAddress message_box = layer->get_proc_address(user32, "MessageBoxA");
  ASSERT_NE(message_box, 0u);
  const HHOOK hook = SetWindowsHookExA(WH_CBT, note_box, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  ASSERT_NE(SetTimer(nullptr, 0, 100, read_and_close_box), 0u);
  layer->message_box(message_box, "Please close the browser.", "Uninstaller",
                     MB_OK | MB_ICONEXCLAMATION);
  UnhookWindowsHookEx(hook);
  layer->free_library(user32);

  EXPECT_EQ(g_shown.caption, "Uninstaller");
  EXPECT_EQ(g_shown.text, "Please close the browser.");
  EXPECT_TRUE(g_shown.ok_button);
  EXPECT_FALSE(g_shown.other_button);
  EXPECT_TRUE(g_shown.exclamation_icon);
  // Owned by no window, above none.
  EXPECT_EQ(g_shown.owner, nullptr);
  EXPECT_FALSE(g_shown.topmost);
}

}  // namespace

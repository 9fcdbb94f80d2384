#pragma once

#include <cstddef>
#include <string>

// Scanning a path by whole characters. Windows spells an 8-bit name in its
// ANSI code page; in the double-byte ones (Japanese 932, Chinese 936 and
// 950, Korean 949) the second byte of a two-byte character may be 0x5C, the
// byte of "\", and is then part of that character, never a separator. Code
// that looks for a separator, strips one or splits a path goes through these
// functions. On Linux a path is bytes and every byte is a character.

/// The code page a name is spelt in: the running system's ANSI code page.
constexpr unsigned kAnsiCodePage = 0;

/// True when `byte` is the first of a two-byte character in `code_page`
/// (on Windows IsDBCSLeadByteEx); always false on Linux.
bool is_lead_byte(unsigned char byte, unsigned code_page = kAnsiCodePage);

/// True when the system takes and gives this program's 8-bit texts as
/// UTF-8 (on Windows, where it honours the program's manifest: GetACP()
/// is CP_UTF8); false on Linux, whose stand-ins keep bytes as given.
bool ansi_code_page_is_utf8();

/// True when `c` is a separator byte, "\" or "/"; only meaningful where a
/// character begins.
inline bool is_path_separator(char c) { return c == '\\' || c == '/'; }

/// The position of the last "\" or "/" in `path` that is a character of its
/// own; std::string::npos when there is none.
std::size_t last_path_separator(const std::string& path, unsigned code_page = kAnsiCodePage);

/// The length of `path` without the "\" and "/" characters it ends in: the
/// position after its last other character (0 when every one is a
/// separator, or `path` is empty).
std::size_t length_without_trailing_separators(const std::string& path,
                                               unsigned code_page = kAnsiCodePage);

/// True when the last character of `path` is "\" or "/".
bool ends_with_path_separator(const std::string& path, unsigned code_page = kAnsiCodePage);

/// True when `a` and `b` spell the same characters apart from the case of
/// the ASCII letters; a byte inside a two-byte character is never folded.
bool equal_paths_nocase(const std::string& a, const std::string& b,
                        unsigned code_page = kAnsiCodePage);

/// True when `text` starts with the characters of `prefix`, compared as
/// equal_paths_nocase() compares.
bool starts_with_path_nocase(const std::string& text, const std::string& prefix,
                             unsigned code_page = kAnsiCodePage);

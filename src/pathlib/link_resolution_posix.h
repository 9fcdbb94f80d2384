#pragma once

#include <string>

/// The name, with every symbolic link on its way (in a directory part or
/// at its end, through any number of links) replaced by what the link
/// names, read from the directory that holds it: the file the name leads
/// to, whether that exists yet or not. No component of the result is a link
/// unless one has been put in its place since. False when a link may not be
/// followed (the protected-links rule), cannot be read or loops, or when a directory on
/// the way is missing.
bool resolve_links(const std::string& name, std::string& resolved);

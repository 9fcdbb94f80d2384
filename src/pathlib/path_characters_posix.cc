// A Linux path is a string of bytes: "/" is never part of another
// character in any encoding the system uses, so every byte stands alone.
#include "pathlib/path_characters.h"

bool is_lead_byte(unsigned char, unsigned) { return false; }

bool ansi_code_page_is_utf8() { return false; }

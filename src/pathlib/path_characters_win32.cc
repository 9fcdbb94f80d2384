// Characters of the system's code pages, as the kernel knows them.
#include <windows.h>

#include "pathlib/path_characters.h"

static_assert(kAnsiCodePage == CP_ACP, "CP_ACP");

bool ansi_code_page_is_utf8() { return GetACP() == CP_UTF8; }

bool is_lead_byte(unsigned char byte, unsigned code_page) {
  return IsDBCSLeadByteEx(code_page, byte) != 0;
}

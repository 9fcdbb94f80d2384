// A library that records that it ran: when a process loads it, it appends
// the path it was loaded from, as one line, to the file PREFGEN_PLANTED_LOG
// names. The black-box tests plant copies of it, under the names of the
// libraries prefgen.exe loads at run time, where the program must never
// load them from; the log shows whether it did. A copy also stands as a
// library that a system library imports (see occache_kin).

#include <windows.h>

namespace {

void record(HMODULE self) {
  char log_path[MAX_PATH];
  const DWORD log_length =
      GetEnvironmentVariableA("PREFGEN_PLANTED_LOG", log_path, sizeof log_path);
  if (log_length == 0 || log_length >= sizeof log_path) return;
  char line[MAX_PATH + 2];
  DWORD length = GetModuleFileNameA(self, line, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  line[length++] = '\r';
  line[length++] = '\n';
  const HANDLE log = CreateFileA(log_path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(log, line, length, &written, nullptr);
  CloseHandle(log);
}

}  // namespace

// Imported by the control cache double built as occache_kin, so that
// loading it loads this library by bare name.
extern "C" __declspec(dllexport) int recording_library_marker() { return 1; }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) record(self);
  return TRUE;
}

// A launcher that passes its handles on, as some game launchers do: it makes
// an inheritable pipe that is none of the standard handles, writes a line of
// its own into it, sets PREFGEN_OPENGL_PROBE_CHANNEL to its first argument
// with "{write}" and "{read}" standing for the pipe's two handles (in
// hexadecimal), and starts the program its second argument names, with the
// rest as the program's arguments and every inheritable handle inherited.
// Its exit status is the program's. Once the program has ended it looks into
// the pipe, without reading it: anything there but its own line, or its line
// gone, is said on standard error.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// As long as the token of a probe process's start: only its bytes tell the
// two apart.
const char kOwnLine[] = "launcher's line\n";

std::string hex(HANDLE handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
  return text;
}

void replace_all(std::string& text, const std::string& mark, const std::string& by) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), by);
    at += by.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: launch_with_pipe VALUE PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  DWORD written = 0;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0) ||
      !WriteFile(write_end, kOwnLine, sizeof kOwnLine - 1, &written, nullptr)) {
    std::fprintf(stderr, "launcher: no pipe, error %lu\n", GetLastError());
    return 2;
  }
  std::string value = argv[1];
  replace_all(value, "{write}", hex(write_end));
  replace_all(value, "{read}", hex(read_end));
  SetEnvironmentVariableA("PREFGEN_OPENGL_PROBE_CHANNEL", value.c_str());

  // The arguments the tests pass hold no spaces or quotes.
  std::string command = std::string("\"") + argv[2] + "\"";
  for (int i = 3; i < argc; ++i) command += std::string(" ") + argv[i];
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "launcher: cannot start %s, error %lu\n", argv[2], GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(process.hProcess, &status);

  char found[4096];
  DWORD peeked = 0;
  DWORD available = 0;
  PeekNamedPipe(read_end, found, sizeof found, &peeked, &available, nullptr);
  if (available != sizeof kOwnLine - 1 || std::memcmp(found, kOwnLine, peeked) != 0) {
    std::fprintf(stderr, "launcher: the pipe holds %lu bytes, not its own line alone\n", available);
    std::fflush(stderr);
  }
  return static_cast<int>(status);
}

// The probe's isolation on Windows: the program starts itself once more, for
// the probe alone, and watches that process. A driver that faults there ends
// that process, not the run; one that hangs there is ended with it, after
// the time limit, without any of its calls being waited for or its library
// being unloaded. The run's own process never loads the driver, so its heap,
// its loader and its locks stay as they were.
//
// The process learns what it is for from an environment variable that names
// two inherited pipe handles and carries 128 random bits: the channel it
// reports on, and the reading end of a second pipe into which the run wrote
// those same bits before it started the process, and which nobody else can
// write. No command line can make a probe process, and neither can a
// launcher that passes its own handles on and leaves the variable set (by
// hand, or copied from somewhere): it would have to hold a pipe with the
// very bits drawn for this one start waiting in it. The second pipe is only
// peeked at, so a launcher's pipe named by mistake loses no byte, and the
// process is then an ordinary run, whole. Its standard input, output and
// error are the null device: the document's handle is not among the handles
// it inherits. It reports over the channel (opengl_probe_report.h), which
// the watch reads as it comes.
// A fault ends it through its unhandled-exception filter, with the
// exception's code as its exit status, and with no error-report dialog.
#include <windows.h>

// After windows.h, which it needs: RtlGenRandom (ADVAPI32's SystemFunction036).
#include <ntsecapi.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "pathlib/ascii.h"
#include "pathlib/whole_path_win32.h"
#include "platform/on_scope_exit.h"
#include "platform/opengl_isolation.h"
#include "platform/opengl_layer.h"
#include "platform/opengl_probe.h"
#include "platform/opengl_probe_report.h"

namespace {

const char kChannelVariable[] = "PREFGEN_OPENGL_PROBE_CHANNEL";
// How often the watch takes what the probe reported, while it runs.
const DWORD kWatchStepMs = 20;
// The exit status of a probe process that the watch ended.
const UINT kEndedByTheWatch = 0xFFFFFFFF;

// The bits a run draws for each probe process it starts, and proves the
// start with.
using ProbeToken = std::array<unsigned char, 16>;

// What the variable holds for a probe process: the channel's handle, the
// handle of the second pipe's reading end, and the token, in hexadecimal,
// separated by commas.
std::string handover_text(HANDLE channel, HANDLE proof, const ProbeToken& token) {
  char text[96];
  int length =
      std::snprintf(text, sizeof text, "%llx,%llx,",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(channel)),
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(proof)));
  for (const unsigned char byte : token) {
    length += std::snprintf(text + length, sizeof text - length, "%02x", byte);
  }
  return std::string(text, static_cast<std::size_t>(length));
}

// A handle value in hexadecimal up to `end_mark`, from `*text` on, which is
// moved past the mark; null when there is none.
HANDLE parse_handle(const char** text, char end_mark) {
  char* end = nullptr;
  const unsigned long long number = std::strtoull(*text, &end, 16);
  if (end == *text || *end != end_mark || number == 0) return nullptr;
  *text = end + 1;
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
}

// The reverse of handover_text; false for any other text.
bool parse_handover(const char* text, HANDLE* channel, HANDLE* proof, ProbeToken* token) {
  if (!(*channel = parse_handle(&text, ',')) || !(*proof = parse_handle(&text, ','))) return false;
  if (std::strlen(text) != 2 * token->size()) return false;
  for (unsigned char& byte : *token) {
    const int high = hex_digit_value(*text++);
    const int low = hex_digit_value(*text++);
    if (high < 0 || low < 0) return false;
    byte = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

// The channel handed over in the environment by the run that started this
// process, or null when there is none: then this is an ordinary run.
HANDLE probe_channel() {
  char value[96];
  const DWORD length = GetEnvironmentVariableA(kChannelVariable, value, sizeof value);
  if (length == 0 || length >= sizeof value) return nullptr;
  HANDLE channel = nullptr;
  HANDLE proof = nullptr;
  ProbeToken token;
  if (!parse_handover(value, &channel, &proof, &token) || channel == proof) return nullptr;
  // Peeked, not read: a pipe that is not the run's keeps its bytes. The
  // run wrote the token and nothing more; only a pipe can be peeked at.
  unsigned char found[sizeof token + 1];
  DWORD peeked = 0;
  DWORD available = 0;
  if (!PeekNamedPipe(proof, found, sizeof found, &peeked, &available, nullptr) ||
      peeked != sizeof token || available != sizeof token ||
      std::memcmp(found, token.data(), sizeof token) != 0) {
    return nullptr;
  }
  return channel;
}

// ---- The probe process ----

// Sends records to the watching process. A write that fails (the watch has
// gone) is not retried: nobody is left to read it.
class Reporter {
 public:
  explicit Reporter(HANDLE channel) : channel_(channel) {}

  void send(const std::string& record) const {
    // The probe prints the last error of the call before: keep it.
    const DWORD code = GetLastError();
    DWORD written = 0;
    WriteFile(channel_, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    SetLastError(code);
  }

 private:
  HANDLE channel_;
};

// Standard error of the probe process: each flush becomes a T record.
class ReportedText : public std::streambuf {
 public:
  explicit ReportedText(const Reporter& reporter) : reporter_(reporter) {}

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) pending_ += static_cast<char>(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    return count;
  }
  int sync() override {
    if (!pending_.empty()) reporter_.send(text_record(pending_));
    pending_.clear();
    return 0;
  }

 private:
  const Reporter& reporter_;
  std::string pending_;
};

// The system's layer, with a C record before each call that enters another
// library, so the watch knows which call a fault or a hang is in.
class ReportingLayer : public OpenGLLayer {
 public:
  ReportingLayer(OpenGLLayer& layer, const Reporter& reporter)
      : layer_(layer), reporter_(reporter) {}

  LibraryHandle load_library(const char* name) override {
    begin("LoadLibraryA");
    return layer_.load_library(name);
  }
  ProcAddress get_proc_address(LibraryHandle library, const char* name) override {
    begin("GetProcAddress");
    return layer_.get_proc_address(library, name);
  }
  void free_library(LibraryHandle library) override {
    begin("FreeLibrary");
    layer_.free_library(library);
  }
  std::uint32_t get_last_error() override { return layer_.get_last_error(); }
  void set_last_error(std::uint32_t code) override { layer_.set_last_error(code); }
  DeviceContext get_dc(WindowHandle window) override {
    begin("GetDC");
    return layer_.get_dc(window);
  }
  void release_dc(WindowHandle window, DeviceContext dc) override {
    begin("ReleaseDC");
    layer_.release_dc(window, dc);
  }
  int describe_pixel_format(DeviceContext dc, int index, std::uint32_t size,
                            PixelFormatDescriptor* descriptor) override {
    begin("DescribePixelFormat");
    return layer_.describe_pixel_format(dc, index, size, descriptor);
  }
  ModuleHandle get_module_handle(const char* name) override {
    return layer_.get_module_handle(name);
  }
  ProcAddress default_window_procedure() override {
    begin("GetProcAddress");
    return layer_.default_window_procedure();
  }
  IconHandle load_icon(ModuleHandle instance, std::uint16_t resource_id) override {
    begin("LoadIconA");
    return layer_.load_icon(instance, resource_id);
  }
  CursorHandle load_cursor(ModuleHandle instance, std::uint16_t resource_id) override {
    begin("LoadCursorA");
    return layer_.load_cursor(instance, resource_id);
  }
  std::uint16_t register_class(const WindowClass& window_class) override {
    begin("RegisterClassA");
    return layer_.register_class(window_class);
  }
  WindowHandle create_window_ex(std::uint32_t ex_style, const char* class_name,
                                const char* window_name, std::uint32_t style, int x, int y,
                                int width, int height, WindowHandle parent, MenuHandle menu,
                                ModuleHandle instance, void* param) override {
    begin("CreateWindowExA");
    return layer_.create_window_ex(ex_style, class_name, window_name, style, x, y, width, height,
                                   parent, menu, instance, param);
  }
  void destroy_window(WindowHandle window) override {
    begin("DestroyWindow");
    layer_.destroy_window(window);
  }
  bool set_pixel_format(DeviceContext dc, int index,
                        const PixelFormatDescriptor& descriptor) override {
    begin("SetPixelFormat");
    return layer_.set_pixel_format(dc, index, descriptor);
  }
  RenderingContext wgl_create_context(ProcAddress entry, DeviceContext dc) override {
    begin("wglCreateContext");
    return layer_.wgl_create_context(entry, dc);
  }
  bool wgl_make_current(ProcAddress entry, DeviceContext dc, RenderingContext context) override {
    begin("wglMakeCurrent");
    return layer_.wgl_make_current(entry, dc, context);
  }
  const char* gl_get_string(ProcAddress entry, std::uint32_t name) override {
    begin("glGetString");
    return layer_.gl_get_string(entry, name);
  }
  void wgl_delete_context(ProcAddress entry, RenderingContext context) override {
    begin("wglDeleteContext");
    layer_.wgl_delete_context(entry, context);
  }

 private:
  void begin(const char* call) { reporter_.send(call_record(call)); }

  OpenGLLayer& layer_;
  const Reporter& reporter_;
};

// Ends the probe process at once with the exception's code, before the
// system could start a debugger or an error report.
LONG WINAPI end_with_exception_code(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// ---- The watch ----

// Starts this program for the probe, with `channel` as the pipe it reports
// on, `proof` as the reading end of the pipe that holds `token`, and the
// null device as its standard handles; these three, and nothing else, are
// inherited. False when it cannot be started.
bool start_probe_process(HANDLE channel, HANDLE proof, const ProbeToken& token, HANDLE null_device,
                         PROCESS_INFORMATION* process) {
  const std::string program = program_path();
  if (program.empty()) return false;
  std::string command_line = "\"" + program + "\"";

  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_bytes(list_size);
  const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) return false;
  const OnScopeExit delete_list([&] { DeleteProcThreadAttributeList(list); });
  HANDLE inherited[] = {channel, proof, null_device};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    return false;
  }

  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device;
  startup.StartupInfo.hStdOutput = null_device;
  startup.StartupInfo.hStdError = null_device;
  startup.lpAttributeList = list;

  // Set for the child only: the run's own process never starts another.
  if (!SetEnvironmentVariableA(kChannelVariable, handover_text(channel, proof, token).c_str())) {
    return false;
  }
  const BOOL started = CreateProcessA(program.c_str(), &command_line[0], nullptr, nullptr, TRUE,
                                      DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                      nullptr, &startup.StartupInfo, process);
  SetEnvironmentVariableA(kChannelVariable, nullptr);
  return started != 0;
}

// Waits for the probe process while it reports, and ends it once a call has
// run for `call_limit_ms`.
IsolatedProbeResult watch(HANDLE process, HANDLE channel, std::uint32_t call_limit_ms) {
  ProbeReportReader reader(std::cerr);
  const auto take_reports = [&] {
    bool call_began = false;
    DWORD available = 0;
    while (PeekNamedPipe(channel, nullptr, 0, nullptr, &available, nullptr) && available) {
      std::vector<char> bytes(available);
      DWORD read = 0;
      if (!ReadFile(channel, bytes.data(), available, &read, nullptr) || read == 0) break;
      call_began = reader.take(bytes.data(), read) || call_began;
    }
    return call_began;
  };
  DWORD call_start = GetTickCount();
  for (;;) {
    const DWORD waited = WaitForSingleObject(process, kWatchStepMs);
    if (take_reports()) call_start = GetTickCount();
    if (waited != WAIT_TIMEOUT) break;
    if (GetTickCount() - call_start >= call_limit_ms) {
      // Not waited for: a process stuck in a driver may take its time to go.
      TerminateProcess(process, kEndedByTheWatch);
      return reader.result(true, 0);
    }
  }
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  return reader.result(false, status);
}

class ProcessIsolation : public OpenGLProbeIsolation {
 public:
  IsolatedProbeResult run_probe(std::uint32_t call_limit_ms) override {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE channel_in = nullptr;
    HANDLE channel_out = nullptr;
    if (!CreatePipe(&channel_in, &channel_out, &inheritable, 0)) {
      return run_probe_in_this_process(*make_system_opengl_layer());
    }
    const OnScopeExit close_channel([&] { CloseHandle(channel_in); });
    SetHandleInformation(channel_in, HANDLE_FLAG_INHERIT, 0);
    // The proof: the token goes into a pipe whose writing end stays here
    // until the probe process has ended, so its bytes wait there unread.
    HANDLE proof_in = nullptr;
    HANDLE proof_out = nullptr;
    ProbeToken token;
    DWORD written = 0;
    const bool proof_made = CreatePipe(&proof_in, &proof_out, &inheritable, 0);
    const OnScopeExit close_proof([&] {
      if (proof_made) CloseHandle(proof_out);
    });
    const bool proof_ready = proof_made &&
                             SetHandleInformation(proof_out, HANDLE_FLAG_INHERIT, 0) &&
                             RtlGenRandom(token.data(), sizeof token) &&
                             WriteFile(proof_out, token.data(), sizeof token, &written, nullptr) &&
                             written == sizeof token;
    const HANDLE null_device =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, 0, nullptr);
    PROCESS_INFORMATION process{};
    // Without its proof a process started would be an ordinary run.
    const bool started = proof_ready && null_device != INVALID_HANDLE_VALUE &&
                         start_probe_process(channel_out, proof_in, token, null_device, &process);
    // The pipe ends when the probe process ends: it holds the only writer.
    CloseHandle(channel_out);
    if (proof_made) CloseHandle(proof_in);
    if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
    // Where no process can be started (a program path too long for
    // CreateProcessA, a policy), the probe runs here, as it always did.
    if (!started) return run_probe_in_this_process(*make_system_opengl_layer());
    CloseHandle(process.hThread);
    const IsolatedProbeResult result = watch(process.hProcess, channel_in, call_limit_ms);
    CloseHandle(process.hProcess);
    return result;
  }
};

}  // namespace

std::unique_ptr<OpenGLProbeIsolation> make_system_opengl_isolation() {
  return std::make_unique<ProcessIsolation>();
}

bool started_for_opengl_probe() { return probe_channel() != nullptr; }

int serve_opengl_probe() {
  const HANDLE channel = probe_channel();
  SetEnvironmentVariableA(kChannelVariable, nullptr);
  // No dialog for a failed load or a fault: the player never sees this process.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(end_with_exception_code);

  const Reporter reporter(channel);
  ReportedText errors(reporter);
  std::streambuf* const console_errors = std::cerr.rdbuf(&errors);
  {
    const std::unique_ptr<OpenGLLayer> system_layer = make_system_opengl_layer();
    ReportingLayer layer(*system_layer, reporter);
    StringValueCollector values([&](const char* name, const std::string& text) {
      reporter.send(value_record(name, text));
    });
    OpenGLProbe(layer, values, 0);
    std::cerr.flush();
    reporter.send(returned_record());
  }
  std::cerr.rdbuf(console_errors);
  return 0;
}

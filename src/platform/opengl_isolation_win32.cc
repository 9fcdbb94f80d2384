// The probe's isolation on Windows: the program starts itself once more, for
// the probe alone, and watches that process. A driver that faults there ends
// that process, not the run; one that hangs there is ended with it, after
// the time limit, without any of its calls being waited for or its library
// being unloaded. The run's own process never loads the driver, so its heap,
// its loader and its locks stay as they were.
//
// The process learns what it is for from an inherited pipe handle whose
// value is in an environment variable: no command line can make it, and the
// program checks that the handle is a pipe before it takes the hint. Its
// standard input, output and error are the null device: the document's
// handle is not among the handles it inherits. It reports over the pipe, as
// records of one tag byte and NUL-terminated fields:
//   C name         a call into the driver or the windowing system begins
//   T text         text the probe wrote to standard error
//   S name text    a registry string value the probe stored
//   E              the probe returned
// A fault ends it through its unhandled-exception filter, with the
// exception's code as its exit status, and with no error-report dialog.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/on_scope_exit.h"
#include "platform/opengl_isolation.h"
#include "platform/opengl_layer.h"
#include "platform/opengl_probe.h"

namespace {

const char kChannelVariable[] = "PREFGEN_OPENGL_PROBE_CHANNEL";
// How often the watch takes what the probe reported, while it runs.
const DWORD kWatchStepMs = 20;
// The exit status of a probe process that the watch ended.
const UINT kEndedByTheWatch = 0xFFFFFFFF;

// The pipe handed over in the environment, or null when there is none.
HANDLE probe_channel() {
  char value[32];
  const DWORD length = GetEnvironmentVariableA(kChannelVariable, value, sizeof value);
  if (length == 0 || length >= sizeof value) return nullptr;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(value, &end, 16);
  if (*end != '\0' || number == 0) return nullptr;
  const HANDLE channel = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
  return GetFileType(channel) == FILE_TYPE_PIPE ? channel : nullptr;
}

// ---- The probe process ----

// Sends records to the watching process. A write that fails (the watch has
// gone) is not retried: nobody is left to read it.
class Reporter {
 public:
  explicit Reporter(HANDLE channel) : channel_(channel) {}

  void send(char tag, const std::string& first = std::string(),
            const std::string& second = std::string(), int fields = 0) const {
    std::string record(1, tag);
    if (fields >= 1) record += first + '\0';
    if (fields >= 2) record += second + '\0';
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
    if (!pending_.empty()) reporter_.send('T', pending_, std::string(), 1);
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
  void begin(const char* call) { reporter_.send('C', call, std::string(), 1); }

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

// Reads the records as they come and keeps what they say; T text goes to
// standard error at once, so the lines keep their order with the run's own.
class ReportReader {
 public:
  explicit ReportReader(HANDLE channel) : channel_(channel) {}

  // Takes what has arrived, without waiting; true when a call began.
  bool take(IsolatedProbeResult* result) {
    DWORD available = 0;
    while (PeekNamedPipe(channel_, nullptr, 0, nullptr, &available, nullptr) && available) {
      std::vector<char> bytes(available);
      DWORD read = 0;
      if (!ReadFile(channel_, bytes.data(), available, &read, nullptr) || read == 0) break;
      pending_.append(bytes.data(), read);
    }
    bool call_began = false;
    while (const std::size_t used = next_record(result, &call_began)) pending_.erase(0, used);
    return call_began;
  }
  bool returned() const { return returned_; }

 private:
  // Reads the record at the front; its length, 0 when it is not all there.
  std::size_t next_record(IsolatedProbeResult* result, bool* call_began) {
    if (pending_.empty()) return 0;
    const char tag = pending_[0];
    const int fields = tag == 'S' ? 2 : tag == 'E' ? 0 : 1;
    std::vector<std::string> values;
    std::size_t at = 1;
    for (int field = 0; field < fields; ++field) {
      const std::size_t end = pending_.find('\0', at);
      if (end == std::string::npos) return 0;
      values.push_back(pending_.substr(at, end - at));
      at = end + 1;
    }
    if (tag == 'C') {
      result->call = values[0];
      *call_began = true;
    } else if (tag == 'T') {
      std::cerr << values[0] << std::flush;
    } else if (tag == 'S') {
      result->values.emplace_back(values[0], values[1]);
    } else if (tag == 'E') {
      returned_ = true;
    }
    return at;
  }

  HANDLE channel_;
  std::string pending_;
  bool returned_ = false;
};

// Starts this program for the probe, with `channel` as the pipe it reports
// on and the null device as its standard handles; both, and nothing else,
// are inherited. False, with the last error set, when it cannot be started.
bool start_probe_process(HANDLE channel, HANDLE null_device, PROCESS_INFORMATION* process) {
  std::vector<char> program(32768);
  const DWORD length =
      GetModuleFileNameA(nullptr, program.data(), static_cast<DWORD>(program.size()));
  if (length == 0 || length >= program.size()) return false;
  std::string command_line = "\"" + std::string(program.data(), length) + "\"";

  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_bytes(list_size);
  const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) return false;
  const OnScopeExit delete_list([&] { DeleteProcThreadAttributeList(list); });
  HANDLE inherited[] = {channel, null_device};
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

  char channel_value[32];
  std::snprintf(channel_value, sizeof channel_value, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(channel)));
  // Set for the child only: the run's own process never starts another.
  if (!SetEnvironmentVariableA(kChannelVariable, channel_value)) return false;
  const BOOL started = CreateProcessA(program.data(), &command_line[0], nullptr, nullptr, TRUE,
                                      DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                      nullptr, &startup.StartupInfo, process);
  const DWORD code = GetLastError();
  SetEnvironmentVariableA(kChannelVariable, nullptr);
  SetLastError(code);
  return started != 0;
}

// Waits for the probe process while it reports, and ends it once a call has
// run for `call_limit_ms`.
void watch(HANDLE process, HANDLE channel, std::uint32_t call_limit_ms,
           IsolatedProbeResult* result) {
  ReportReader reader(channel);
  DWORD call_start = GetTickCount();
  bool timed_out = false;
  for (;;) {
    const DWORD waited = WaitForSingleObject(process, kWatchStepMs);
    if (reader.take(result)) call_start = GetTickCount();
    if (waited != WAIT_TIMEOUT) break;
    if (GetTickCount() - call_start >= call_limit_ms) {
      // Not waited for: a process stuck in a driver may take its time to go.
      TerminateProcess(process, kEndedByTheWatch);
      timed_out = true;
      break;
    }
  }
  if (reader.returned()) {
    result->end = IsolatedProbeEnd::kReturned;
    return;
  }
  result->values.clear();
  if (timed_out) {
    result->end = IsolatedProbeEnd::kTimedOut;
    return;
  }
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  result->end = IsolatedProbeEnd::kFaulted;
  result->code = status;
}

class ProcessIsolation : public OpenGLProbeIsolation {
 public:
  IsolatedProbeResult run_probe(std::uint32_t call_limit_ms) override {
    IsolatedProbeResult result;
    result.call = "the probe's start";
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE channel_in = nullptr;
    HANDLE channel_out = nullptr;
    if (!CreatePipe(&channel_in, &channel_out, &inheritable, 0)) return not_started();
    const OnScopeExit close_channel([&] { CloseHandle(channel_in); });
    SetHandleInformation(channel_in, HANDLE_FLAG_INHERIT, 0);
    const HANDLE null_device =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, 0, nullptr);
    PROCESS_INFORMATION process{};
    const bool started = null_device != INVALID_HANDLE_VALUE &&
                         start_probe_process(channel_out, null_device, &process);
    const DWORD code = GetLastError();
    // The pipe ends when the probe process ends: it holds the only writer.
    CloseHandle(channel_out);
    if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
    if (!started) {
      SetLastError(code);
      return not_started();
    }
    CloseHandle(process.hThread);
    watch(process.hProcess, channel_in, call_limit_ms, &result);
    CloseHandle(process.hProcess);
    return result;
  }

 private:
  static IsolatedProbeResult not_started() {
    IsolatedProbeResult result;
    result.end = IsolatedProbeEnd::kNotStarted;
    result.code = GetLastError();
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
    StringValueCollector values(
        [&](const char* name, const std::string& text) { reporter.send('S', name, text, 2); });
    OpenGLProbe(layer, values, 0);
    std::cerr.flush();
    reporter.send('E');
  }
  std::cerr.rdbuf(console_errors);
  return 0;
}

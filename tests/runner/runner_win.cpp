#include "runner_win.h"

#include <bcrypt.h>

#include <algorithm>
#include <utility>

namespace runner::win {

// --- Text ------------------------------------------------------------------------------

std::wstring wide(std::string_view text) {
  const int bytes = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, converted.data(), units);
  return converted;
}

std::string utf8(std::wstring_view text) {
  const int units = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), units, converted.data(), bytes, nullptr, nullptr);
  return converted;
}

std::string error_text(DWORD error) {
  wchar_t buffer[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buffer,
                                512, nullptr);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L' ')) {
    --length;
  }
  std::string text = "error " + decimal(error);
  return length == 0 ? text : text + ": " + utf8(std::wstring_view(buffer, length));
}

// --- Files -----------------------------------------------------------------------------

Result<std::wstring> own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return {{}, GetLastError()};
    }
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  path.resize(path.rfind(L'\\'));
  return {path};
}

Result<std::wstring> full_path(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    return {{}, GetLastError()};
  }
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) {
    return {{}, length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW};
  }
  full.resize(length);
  return {full};
}

namespace {

Handle open_for_reading(const std::wstring& path) {
  return Handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// Everything from the file's current position to its end.
Result<std::string> read_rest(HANDLE file) {
  std::string content;
  char buffer[65536];
  DWORD read = 0;
  while (true) {
    if (ReadFile(file, buffer, sizeof buffer, &read, nullptr) == FALSE) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) {
        return {content};
      }
      return {{}, error};
    }
    if (read == 0) {
      return {content};
    }
    content.append(buffer, read);
  }
}

}  // namespace

Result<std::string> read_file(const std::wstring& path) {
  const Handle file = open_for_reading(path);
  if (file.get() == INVALID_HANDLE_VALUE) {
    return {{}, GetLastError()};
  }
  return read_rest(file.get());
}

DWORD write_file(const std::wstring& path, std::string_view bytes) {
  const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return GetLastError();
  }
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    DWORD written = 0;
    if (WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) == FALSE) {
      return GetLastError();
    }
    bytes.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

DWORD make_folders(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr) != FALSE) {
    return ERROR_SUCCESS;
  }
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ERROR_SUCCESS
                                                                                                 : error;
  }
  const std::size_t slash = path.find_last_of(L'\\');
  if (error != ERROR_PATH_NOT_FOUND || slash == std::wstring::npos || slash == 0) {
    return error;
  }
  error = make_folders(path.substr(0, slash));
  if (error != ERROR_SUCCESS) {
    return error;
  }
  return CreateDirectoryW(path.c_str(), nullptr) != FALSE ? ERROR_SUCCESS : GetLastError();
}

// --- SHA-512 ---------------------------------------------------------------------------

namespace {

struct AlgorithmCloser {
  using pointer = BCRYPT_ALG_HANDLE;
  void operator()(BCRYPT_ALG_HANDLE algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct HashDestroyer {
  using pointer = BCRYPT_HASH_HANDLE;
  void operator()(BCRYPT_HASH_HANDLE hash) const { BCryptDestroyHash(hash); }
};

// BCrypt's results are status codes, not error codes: told as such.
DWORD status_code(NTSTATUS status) { return static_cast<DWORD>(status); }

}  // namespace

Result<std::string> sha512_of_file(const std::wstring& path) {
  const Handle file = open_for_reading(path);
  if (file.get() == INVALID_HANDLE_VALUE) {
    return {{}, GetLastError()};
  }
  BCRYPT_ALG_HANDLE opened = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA512_ALGORITHM, nullptr, 0);
  if (status < 0) {
    return {{}, status_code(status)};
  }
  const std::unique_ptr<BCRYPT_ALG_HANDLE, AlgorithmCloser> algorithm(opened);
  BCRYPT_HASH_HANDLE created = nullptr;
  status = BCryptCreateHash(algorithm.get(), &created, nullptr, 0, nullptr, 0, 0);
  if (status < 0) {
    return {{}, status_code(status)};
  }
  const std::unique_ptr<BCRYPT_HASH_HANDLE, HashDestroyer> hash(created);
  std::vector<std::uint8_t> buffer(1 << 20);
  while (true) {
    DWORD read = 0;
    if (ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) == FALSE) {
      return {{}, GetLastError()};
    }
    if (read == 0) {
      break;
    }
    status = BCryptHashData(hash.get(), buffer.data(), read, 0);
    if (status < 0) {
      return {{}, status_code(status)};
    }
  }
  std::vector<std::uint8_t> digest(64);
  status = BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
  if (status < 0) {
    return {{}, status_code(status)};
  }
  return {hex(digest)};
}

// --- The process -----------------------------------------------------------------------

Lines own_environment() {
  Lines environment;
  wchar_t* const block = GetEnvironmentStringsW();
  if (block == nullptr) {
    return environment;
  }
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    environment.push_back(utf8(entry));
  }
  FreeEnvironmentStringsW(block);
  return environment;
}

std::uint32_t processor_count() {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  return system.dwNumberOfProcessors;
}

std::uint64_t milliseconds_now() { return GetTickCount64(); }

namespace {

void write_to(DWORD which, std::string_view text) {
  const HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(handle, &mode) != FALSE) {
    // A console reads WriteFile's bytes in its output code page, rarely UTF-8.
    const std::wstring units = wide(text);
    WriteConsoleW(handle, units.data(), static_cast<DWORD>(units.size()), &written, nullptr);
    return;
  }
  while (!text.empty() && WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE &&
         written > 0) {
    text.remove_prefix(written);
  }
}

}  // namespace

void write_out(std::string_view text) { write_to(STD_OUTPUT_HANDLE, text); }
void write_error(std::string_view text) { write_to(STD_ERROR_HANDLE, text); }

// --- Running programs ------------------------------------------------------------------

namespace {

std::wstring environment_block(const Lines& environment) {
  std::wstring block;
  for (const std::string& entry : environment) {
    block += wide(entry);
    block += L'\0';
  }
  if (block.empty()) {
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Where the program's standard output and error go: a file that vanishes when its
// last handle closes. A file, not a pipe, so that a program that writes much while
// others run never waits for the runner to read.
Result<Handle> output_file() {
  static unsigned serial = 0;
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) {
    return {Handle(), length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW};
  }
  const std::wstring path = std::wstring(folder, length) + L"run-tests-" + wide(decimal(GetCurrentProcessId())) + L"-" +
                            wide(decimal(++serial)) + L".txt";
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return {Handle(), GetLastError()};
  }
  return {std::move(file)};
}

Result<Handle> null_input() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Handle input(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
  if (input.get() == INVALID_HANDLE_VALUE) {
    return {Handle(), GetLastError()};
  }
  return {std::move(input)};
}

// The attribute that limits what the child inherits to its own standard handles:
// without it, a test started while others run would hold their output files too.
class HandleList {
public:
  explicit HandleList(HANDLE input, HANDLE output) : handles_{input, output} {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (InitializeProcThreadAttributeList(list_, 1, 0, &size) == FALSE) {
      list_ = nullptr;
      return;
    }
    if (UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_, sizeof handles_, nullptr,
                                  nullptr) == FALSE) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  HandleList(HandleList&&) = delete;
  HandleList& operator=(HandleList&&) = delete;
  ~HandleList() {
    if (list_ != nullptr) {
      DeleteProcThreadAttributeList(list_);
    }
  }
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
  HANDLE handles_[2];
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct Started {
  Handle process;
  Handle job;
  Handle output;
};

std::wstring folder_of(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(0, slash);
}

// The job that ends the program and whatever it started on a time-out; none where
// the system refuses one (a runner that is itself in a job on an old system).
Handle job_for(HANDLE process) {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get() != nullptr && AssignProcessToJobObject(job.get(), process) == FALSE) {
    job.reset();
  }
  return job;
}

// Now and then, under load, Wine refuses a process start with ERROR_INTERNAL_ERROR
// before any of the program has run. Such a start is tried again, said on the
// runner's output and counted; past kStartRetryLimit in one run, no more, so that
// a fault of the test's own cannot hide behind retries.
constexpr unsigned kStartRetryLimit = 3;

bool may_retry_start(const std::string& program) {
  static unsigned retries = 0;
  if (retries >= kStartRetryLimit) {
    return false;
  }
  ++retries;
  write_out("the system refused to start " + program + " (ERROR_INTERNAL_ERROR); trying again, retry " +
            decimal(retries) + " of at most " + decimal(kStartRetryLimit) + "\n");
  return true;
}

// Started suspended, so that it is in its job before it can start anything.
// Each test starts without a console, as ctest starts them, so that the tests'
// own consoles (AllocConsole in the drivers) are made from nothing, and a Ctrl+C
// that one sends on its console reaches neither the runner nor the other tests.
// Under Wine, a console without a window given to each test made AllocConsole in
// a test fail now and then (error 1). A case that needs its caller to have no
// console says so itself (DETACHED_PROCESS), whatever console the test has.
Result<Started> start_process(const Launch& launch) {
  Result<Handle> input = null_input();
  Result<Handle> output = output_file();
  if (input.error != ERROR_SUCCESS || output.error != ERROR_SUCCESS) {
    return {{}, input.error != ERROR_SUCCESS ? input.error : output.error};
  }
  const HandleList inherited(input.value.get(), output.value.get());
  if (inherited.get() == nullptr) {
    return {{}, GetLastError()};
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.value.get();
  startup.StartupInfo.hStdOutput = output.value.get();
  startup.StartupInfo.hStdError = output.value.get();
  startup.lpAttributeList = inherited.get();
  const std::wstring program = wide(launch.program);
  std::wstring line = wide(command_line(launch.program, launch.arguments));
  std::wstring environment = environment_block(launch.environment);
  const std::wstring folder = folder_of(program);
  PROCESS_INFORMATION created{};
  while (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS | CREATE_SUSPENDED,
                        environment.data(), folder.c_str(), &startup.StartupInfo, &created) == FALSE) {
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || !may_retry_start(launch.program)) {
      return {{}, error};
    }
  }
  Handle process(created.hProcess);
  const Handle thread(created.hThread);
  Handle job = job_for(process.get());
  ResumeThread(thread.get());
  return {{std::move(process), std::move(job), std::move(output.value)}};
}

}  // namespace

Pool::~Pool() {
  for (Running& left : running_) {
    finish(left, true);
  }
}

void Pool::start(const Launch& launch, std::size_t tag) {
  const std::uint64_t started = milliseconds_now();
  Result<Started> process = start_process(launch);
  if (process.error != ERROR_SUCCESS) {
    Ran ran;
    ran.tag = tag;
    ran.start_failure = "cannot start " + launch.program + ": " + error_text(process.error);
    finished_.push_back(std::move(ran));
    return;
  }
  running_.push_back({std::move(process.value.process), std::move(process.value.job), std::move(process.value.output),
                      tag, launch.timeout_seconds, started});
}

Ran Pool::finish(Running& running, bool timed_out) {
  if (timed_out) {
    if (running.job != nullptr) {
      TerminateJobObject(running.job.get(), 1);
    }
    TerminateProcess(running.process.get(), 1);
    WaitForSingleObject(running.process.get(), 10000);
  }
  Ran ran;
  ran.tag = running.tag;
  ran.timed_out = timed_out;
  ran.milliseconds = milliseconds_now() - running.started;
  DWORD exit_code = 0;
  GetExitCodeProcess(running.process.get(), &exit_code);
  ran.exit_code = exit_code;
  // The child wrote through the same file object, so its position is past the end.
  LARGE_INTEGER start{};
  SetFilePointerEx(running.output.get(), start, nullptr, FILE_BEGIN);
  Result<std::string> output = read_rest(running.output.get());
  ran.output = output.error == ERROR_SUCCESS
                   ? std::move(output.value)
                   : "(the runner could not read the output: " + error_text(output.error) + ")";
  return ran;
}

namespace {

// How long the next wait may be: until the first time-out.
DWORD wait_milliseconds(std::uint64_t now, std::uint64_t first_deadline) {
  if (first_deadline <= now) {
    return 0;
  }
  return static_cast<DWORD>(std::min<std::uint64_t>(first_deadline - now, 0x7FFFFFFF));
}

}  // namespace

std::vector<Ran> Pool::wait() {
  std::vector<Ran> ended = std::move(finished_);
  finished_.clear();
  if (!ended.empty() || running_.empty()) {
    return ended;
  }
  std::vector<HANDLE> processes;
  std::uint64_t first_deadline = UINT64_MAX;
  for (const Running& running : running_) {
    processes.push_back(running.process.get());
    first_deadline = std::min(first_deadline, running.started + std::uint64_t{running.timeout_seconds} * 1000);
  }
  const DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(processes.size()), processes.data(), FALSE,
                                              wait_milliseconds(milliseconds_now(), first_deadline));
  const std::uint64_t now = milliseconds_now();
  for (std::size_t i = running_.size(); i-- > 0;) {
    Running& running = running_[i];
    const bool ended_now = WaitForSingleObject(running.process.get(), 0) == WAIT_OBJECT_0;
    const bool late = now >= running.started + std::uint64_t{running.timeout_seconds} * 1000;
    // A failed wait leaves nothing to wait for: each ends as if it had timed out,
    // rather than the runner spinning.
    if (ended_now || late || waited == WAIT_FAILED) {
      ended.push_back(finish(running, !ended_now));
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return ended;
}

}  // namespace runner::win

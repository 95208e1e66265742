#pragma once

// The application through the launcher, judged by the application started
// directly: the real runtime on the same command line (the same program name,
// the entry script right after it, then the same rest), or the same batch file
// line, must give the application what the launcher gives it. The checks here
// return what went wrong, for every architecture's suite to report in its own
// way. Header-only and without exceptions, like launch.h.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application.h"
#include "c_runtime_arguments.h"
#include "cases.h"
#include "launch.h"

namespace direct_start {

using e2e::Outcome;
using e2e::Strings;
using Problems = std::vector<std::string>;

// The files of one installation of the example application (installations.h).
struct Application {
  std::wstring root;

  [[nodiscard]] std::wstring launcher() const { return root + L"\\launcher.exe"; }
  [[nodiscard]] std::wstring runtime() const { return root + L"\\node-runtime\\node.exe"; }
  [[nodiscard]] std::wstring script() const { return root + L"\\dist\\index.cjs"; }
};

// Whether `start` ran; what went wrong with it (the harness's own failures, an
// exit code other than 0, anything on standard error) goes to `problems`.
inline bool ran(const Outcome& outcome, std::string_view start, Problems& problems) {
  for (const std::string& failure : outcome.harness_failures) {
    problems.push_back(std::string(start) + ": " + failure);
  }
  if (outcome.start_error != 0 || !outcome.harness_failures.empty()) {
    return false;
  }
  if (outcome.exit_code != 0 || !outcome.stderr_bytes.empty()) {
    problems.push_back(std::string(start) + ": exit code " + utf8(e2e::hex(outcome.exit_code)) + ", standard error " +
                       outcome.stderr_bytes);
  }
  return true;
}

// The application's process.argv.slice(2) as it printed it (JSON), or nothing;
// what else went wrong with the run goes to `problems`.
inline std::optional<std::string> shown_arguments(const Outcome& outcome, std::string_view start, Problems& problems) {
  if (!ran(outcome, start, problems)) {
    return std::nullopt;
  }
  std::optional<std::string> shown = application::shown_value(outcome.stdout_bytes, "arguments");
  if (!shown) {
    problems.push_back(std::string(start) + ": the application showed no arguments; standard output " +
                       outcome.stdout_bytes);
  }
  return shown;
}

// Whether the direct start gave the application `expected` (the arguments the
// runtime is known to give for `line`) and read them as the C runtime's
// documented rules do, so that the reference of the other checks is right; and
// whether the launcher's start gave the application the same.
inline void compare(const std::optional<std::string>& direct, const std::optional<std::string>& through,
                    std::wstring_view line, const Strings& expected, Problems& problems) {
  if (!direct || !through) {
    return;
  }
  if (const std::string recorded = application::json_array(expected); *direct != recorded) {
    problems.push_back("started directly the application got " + *direct + "; the table says " + recorded);
  }
  if (const std::string documented = application::json_array(c_runtime::arguments(line)); *direct != documented) {
    problems.push_back("started directly the application got " + *direct + "; the C runtime's rules read " +
                       documented);
  }
  if (*through != *direct) {
    problems.push_back("through the launcher the application got " + *through + "; started directly " + *direct);
  }
}

// The direct start and the launcher's at once, each with the files of a scratch
// installation of its own: the runtime's start-up is most of the time these
// checks take, under an emulator above all. Each child may inherit the other
// start's inheritable handles, its standard files: harmless here, where each
// reads only its own files once its process has ended, but no place for pipes or
// for probes of inherited handles.
struct Starts {
  Outcome direct;
  Outcome through;
};

inline Starts start_both(const e2e::TemporaryInstallation& scratch, const e2e::Launch& direct,
                         const e2e::Launch& through) {
  struct Job {
    e2e::TemporaryInstallation scratch;
    const e2e::Launch* how;
    Outcome outcome;
    std::string failure;
  };
  Job job{{}, &through, {}, {}};
  job.failure = job.scratch.lay_out(L"unused");
  const auto run = [](void* context) -> DWORD {
    Job& started = *static_cast<Job*>(context);
    started.outcome = started.scratch.launch(*started.how);
    return 0;
  };
  const e2e::Handle thread(job.failure.empty() ? CreateThread(nullptr, 0, run, &job, 0, nullptr) : nullptr);
  Starts starts{scratch.launch(direct), {}};
  if (thread) {
    WaitForSingleObject(thread.get(), INFINITE);
    starts.through = std::move(job.outcome);
  } else {
    starts.through = scratch.launch(through);  // no thread: the two starts run in turn
  }
  return starts;
}

// One raw line of the table (cases.h), through the launcher and started directly.
[[nodiscard]] inline Problems raw_line_problems(const e2e::TemporaryInstallation& scratch, const Application& app,
                                                const e2e::RawLineCase& c) {
  Problems problems;
  const std::wstring direct_line = std::wstring(c.program) + L" " + e2e::enclosed(app.script()) + c.rest;
  const auto [direct, through] = start_both(scratch, {.command_line = direct_line, .application = app.runtime()},
                                            {.command_line = e2e::whole_line(c), .application = app.launcher()});
  compare(shown_arguments(direct, "started directly", problems),
          shown_arguments(through, "through the launcher", problems), e2e::whole_line(c), c.arguments, problems);
  if (!problems.empty()) {
    problems.push_back("the launcher's command line: " + e2e::escaped(e2e::whole_line(c)));
  }
  return problems;
}

// A program of the system's folder; nothing where the system cannot say where that is.
inline std::optional<std::wstring> system_program(const wchar_t* name) {
  std::wstring folder(GetSystemDirectoryW(nullptr, 0), L'\0');
  const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length == 0 || length >= folder.size()) {
    return std::nullopt;
  }
  folder.resize(length);
  return folder + L"\\" + name;
}

// A batch file in the installation run by cmd.exe, which passes its lines' quotes
// and backslashes on as they are: the way cmd.exe users and scripts write a quote
// inside quotes, doubled. %~dp0 is the batch file's folder, with a backslash at
// its end; in an installation whose folder name holds a space and an ampersand,
// it shows that the batch file's own quotes hold too.
[[nodiscard]] inline Problems batch_file_problems(const e2e::TemporaryInstallation& scratch, const Application& app) {
  constexpr std::string_view kArguments = R"("say ""hi"" now" next)";
  const std::wstring direct = app.root + L"\\direct.cmd";
  const std::wstring through = app.root + L"\\through.cmd";
  Problems problems;
  for (const auto& [path, line] :
       {std::pair{direct, R"(@"%~dp0node-runtime\node.exe" "%~dp0dist\index.cjs" )" + std::string(kArguments)},
        std::pair{through, R"(@"%~dp0launcher.exe" )" + std::string(kArguments)}}) {
    if (const std::string failure = e2e::write_bytes(path, line + "\r\n"); !failure.empty()) {
      problems.push_back(failure);
      return problems;
    }
  }
  const std::optional<std::wstring> cmd = system_program(L"cmd.exe");
  if (!cmd) {
    problems.push_back(e2e::failed("GetSystemDirectoryW", L""));
    return problems;
  }
  // /s: cmd.exe takes what lies between the first and the last quote as the command.
  const auto run_batch = [&cmd](const std::wstring& path) {
    return e2e::Launch{.command_line = L"cmd.exe /d /s /c \"" + e2e::enclosed(path) + L"\"", .application = *cmd};
  };
  const auto [from_direct, from_through] = start_both(scratch, run_batch(direct), run_batch(through));
  compare(shown_arguments(from_direct, "the batch file that starts the runtime", problems),
          shown_arguments(from_through, "the batch file that starts the launcher", problems),
          L"x " + e2e::widen_bytes(kArguments), {LR"(say "hi" now)", L"next"}, problems);
  return problems;
}

// --- The environment ------------------------------------------------------------------

// The name of an entry as the system reads it: up to the first '=' after the
// first unit (so "=C:" is a name); none for an entry without one.
inline std::optional<std::wstring> entry_name(std::wstring_view entry) {
  const std::size_t equals = entry.find(L'=', 1);
  return equals == std::wstring_view::npos ? std::nullopt : std::optional<std::wstring>(entry.substr(0, equals));
}

// Names compared as the system compares them, without regard to letter case.
inline bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

inline std::string json_string(std::wstring_view text) {
  const std::string array = application::json_array({std::wstring(text)});
  return array.substr(1, array.size() - 2);
}

// The value a lookup of `name` must find through the launcher, given what it
// finds started directly, by the launcher's documented additions: DAXO_DIST_DIR
// and, where the installation has the module directory, the OpenSSL variables
// have their installation's values whatever the caller gave; SYSTEMROOT is the
// caller's or, where the caller gave none, the launcher's own value of it, which
// is empty, for the launcher was given none either. Every other name is the
// direct start's.
inline std::string through_launcher(std::wstring_view name, const std::string& direct, const Application& app) {
  const std::wstring modules = app.root + L"\\openssl\\lib\\ossl-modules";
  const DWORD attributes = GetFileAttributesW(modules.c_str());
  const bool has_modules = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::pair<std::wstring_view, std::wstring> own[] = {
      {L"DAXO_DIST_DIR", app.root},
      {L"OPENSSL_MODULES", modules},
      {L"OPENSSL_CONF", app.root + L"\\openssl\\openssl.cnf"},
  };
  for (const auto& [own_name, value] : own) {
    if (same_name(name, own_name) && (has_modules || own_name == L"DAXO_DIST_DIR")) {
      return json_string(value);
    }
  }
  if (same_name(name, L"SYSTEMROOT") && direct == "null") {
    return json_string(L"");
  }
  return direct;
}

// One caller's block (cases.h) handed to the runtime started directly and to the
// launcher, the application looking up every name of the block and the
// launcher's own. The direct start must find the first entry of each name of the
// block, which is what the system's lookup finds: the control that the block
// reached it as given.
[[nodiscard]] inline Problems caller_block_problems(const e2e::TemporaryInstallation& scratch, const Application& app,
                                                    const e2e::CallerBlockCase& c) {
  Strings names;
  for (const std::wstring& entry : c.entries) {
    if (const std::optional<std::wstring> name = entry_name(entry)) {
      names.push_back(*name);
    }
  }
  names.insert(names.end(), {L"DAXO_DIST_DIR", L"OPENSSL_MODULES", L"OPENSSL_CONF", L"SYSTEMROOT"});
  const auto [direct, through] =
      start_both(scratch,
                 {.command_line = e2e::enclosed_command_line(names, L"node.exe " + e2e::enclosed(app.script())),
                  .environment = c.entries,
                  .application = app.runtime(),
                  .with_system_root = c.with_system_root},
                 {.command_line = e2e::enclosed_command_line(names),
                  .environment = c.entries,
                  .application = app.launcher(),
                  .with_system_root = c.with_system_root});
  Problems problems;
  ran(direct, "started directly", problems);
  ran(through, "through the launcher", problems);
  if (!problems.empty()) {
    return problems;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string index = utf8(e2e::decimal(i));
    const std::string found_directly = application::shown_value(direct.stdout_bytes, index).value_or("(not shown)");
    const std::string found_through = application::shown_value(through.stdout_bytes, index).value_or("(not shown)");
    const std::string what = "process.env[" + json_string(names[i]) + "]";
    for (const std::wstring& entry : c.entries) {
      const std::optional<std::wstring> name = entry_name(entry);
      if (name && same_name(*name, names[i])) {
        if (found_directly != json_string(entry.substr(name->size() + 1))) {
          problems.push_back("control: started directly " + what + " is " + found_directly + ", not the first " +
                             e2e::escaped(entry));
        }
        break;
      }
    }
    const std::string expected = through_launcher(names[i], found_directly, app);
    if (found_through != expected) {
      problems.push_back("through the launcher " + what + " is " + found_through + ", expected " + expected +
                         " (started directly " + found_directly + ")");
    }
  }
  return problems;
}

}  // namespace direct_start

// The platform layer on Windows: CreateProcessW with one quoted command line,
// ShellExecuteW, LockFileEx on byte 0 of a lock file.
#include "core/platform.h"

#include "core/log.h"
#include "core/working_folder.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <windows.h>
#include <powrprof.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

namespace fs = std::filesystem;

namespace platform {


namespace {
std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
  return w;
}

// Quotes one argument the way CommandLineToArgvW reads it back.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      out += c;
      backslashes = 0;
    } else {
      out.append(backslashes, L'\\');
      out += c;
      backslashes = 0;
    }
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
  return s;
}

std::string last_error_text() {
  DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = text ? narrow(text) : "";
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message;
}

// The command line CreateProcessW takes: each argument quoted so that the
// child's CommandLineToArgvW (the C runtime's rules) gives it back unchanged.
std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& a : argv) line += (line.empty() ? L"" : L" ") + quote(widen(a));
  return line;
}

// Starts argv with the given standard handles (INVALID_HANDLE_VALUE: none).
// Only those handles are inherited, never any other handle the program holds
// open (a lock file, a socket). Console programs such as Blender get no
// console window.
bool spawn(const std::vector<std::string>& argv, HANDLE input, HANDLE output, HANDLE error_out,
           PROCESS_INFORMATION& pi, std::string& error) {
  if (argv.empty()) {
    error = "nothing to start";
    return false;
  }
  std::wstring line = command_line(argv);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  std::vector<HANDLE> inherited;
  for (HANDLE h : {input, output, error_out})
    if (h != INVALID_HANDLE_VALUE &&
        std::find(inherited.begin(), inherited.end(), h) == inherited.end())
      inherited.push_back(h);
  std::vector<char> attributes;
  if (!inherited.empty()) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = input;
    si.StartupInfo.hStdOutput = output;
    si.StartupInfo.hStdError = error_out;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.resize(size);
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size) ||
        !UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      error = last_error_text();
      return false;
    }
  }
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, !inherited.empty(), flags,
                           nullptr, nullptr, &si.StartupInfo, &pi);
  if (!ok) error = last_error_text();
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  return ok;
}

// An inheritable handle for a child's output: the file at `path` (emptied
// first), or the null device when `path` is empty.
HANDLE open_output(const std::string& path, std::string& error) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = path.empty() ? CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                                        0, nullptr)
                          : CreateFileW(widen(path).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) error = "cannot write " + path + ": " + last_error_text();
  return h;
}

// This program's own standard error as a handle a child can inherit, or
// INVALID_HANDLE_VALUE where there is none (a GUI program has no console).
HANDLE own_standard_error() {
  HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (own == nullptr || own == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return INVALID_HANDLE_VALUE;
  return copy;
}

// Starts argv with standard input from the null device and standard output
// and error into `output_file`. Without one, as on POSIX, standard output
// goes to the null device and standard error to this program's own (the null
// device where there is none), so that what a child says about a failure is
// not lost.
bool spawn_with_output(const std::vector<std::string>& argv, const std::string& output_file,
                       PROCESS_INFORMATION& pi, std::string& error) {
  HANDLE nul = open_output("", error);
  HANDLE out = output_file.empty() ? nul : open_output(output_file, error);
  HANDLE err = out;
  if (output_file.empty()) {
    HANDLE own = own_standard_error();
    if (own != INVALID_HANDLE_VALUE) err = own;
  }
  bool ok = out != INVALID_HANDLE_VALUE && spawn(argv, nul, out, err, pi, error);
  if (err != out) CloseHandle(err);
  if (out != nul && out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  return ok;
}
}  // namespace

Outcome start_detached(const std::vector<std::string>& argv) {
  PROCESS_INFORMATION pi{};
  std::string error;
  if (!spawn(argv, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, pi, error))
    return Outcome::failure(error);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

Result<int> run_and_wait(const std::vector<std::string>& argv, const std::string& output_file) {
  PROCESS_INFORMATION pi{};
  std::string error;
  if (!spawn_with_output(argv, output_file, pi, error)) return Outcome::failure(error);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

Result<Child> start_watched(const std::vector<std::string>& argv, const std::string& log_path) {
  PROCESS_INFORMATION pi{};
  std::string error;
  // Blender is a console program: no console window may pop up for it.
  if (!spawn_with_output(argv, log_path, pi, error)) return Outcome::failure(error);
  CloseHandle(pi.hThread);
  Child child;
  child.handle = pi.hProcess;
  child.pid = pi.dwProcessId;
  return child;
}

std::optional<Exit> child_exit(Child& child) {
  if (!child.handle) return Exit{};
  if (WaitForSingleObject(child.handle, 0) == WAIT_TIMEOUT) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(child.handle, &code);
  CloseHandle(child.handle);
  child.handle = nullptr;
  Exit exit;
  exit.status = static_cast<int>(code);
  return exit;
}

Outcome end_process(long long pid) {
  if (pid <= 0) return Outcome::failure("no process to end");
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!h) return Outcome::failure("cannot end process " + std::to_string(pid) + ": error " +
                                  std::to_string(GetLastError()));
  // Exit code 1, as for a program that failed: the watcher reports it so.
  const bool ended = TerminateProcess(h, 1);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ended)
    return Outcome::failure("cannot end process " + std::to_string(pid) + ": error " +
                            std::to_string(error));
  return {};
}

bool process_alive(long long pid) {
  if (pid <= 0) return false;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
}

std::string Exit::text() const { return "exit status " + std::to_string(status); }

bool lock_is_held(const std::string& lock_path) {
  HANDLE h = CreateFileW(widen(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED ov{};
  bool held = !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov);
  if (!held) UnlockFileEx(h, 0, 1, 0, &ov);
  CloseHandle(h);
  return held;
}

namespace {
// ShellExecuteW gives a number above 32 when it opened what it was asked to.
Outcome shell_opened(HINSTANCE answer) {
  auto code = reinterpret_cast<INT_PTR>(answer);
  if (code <= 32) return Outcome::failure("error " + std::to_string(code));
  return {};
}
}  // namespace

Outcome open_in_browser(const std::string& url) {
  return shell_opened(
      ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

Outcome open_folder(const std::string& path) {
  fs::path folder = to_path(path).make_preferred();
  return shell_opened(
      ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

void report_fatal_error(const std::string& message) {
  logging::error(message);
  // A GUI program has no console: the user sees a message box.
  MessageBoxW(nullptr, widen(message).c_str(), L"Render Manager", MB_OK | MB_ICONERROR);
}

fs::path program_folder() {
  std::wstring name(MAX_PATH, L'\0');
  DWORD n;
  while ((n = GetModuleFileNameW(nullptr, name.data(), (DWORD)name.size())) == name.size())
    name.resize(name.size() * 2);
  name.resize(n);
  return fs::path(name).parent_path();
}

Outcome enter_working_folder() {
  fs::path local;
  if (const wchar_t* set = _wgetenv(L"LOCALAPPDATA"); set && *set) {
    local = set;
  } else {
    PWSTR folder = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) local = folder;
    CoTaskMemFree(folder);
  }
  return working_folder::enter(program_folder(), local / L"Render Manager");
}

std::string shown_path(const std::string& path) {
  std::string shown = path;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
}

fs::path documents_folder() {
  PWSTR folder = nullptr;
  fs::path found;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &folder))) found = folder;
  CoTaskMemFree(folder);
  return found;
}

namespace {

// The notice in the notification area: one icon of the program's, which
// carries the balloon (Windows 10 and 11 show it as a toast) and goes once
// the balloon has gone, so that no stale icon stays beside the clock.
constexpr UINT kNoticeId = 1;
constexpr UINT kNoticeMessage = WM_APP + 1;
constexpr wchar_t kNoticeClass[] = L"RenderManagerNotice";

struct NoticeIcon {
  HWND owner = nullptr;        // hidden window to which the shell reports the balloon's fate
  NOTIFYICONDATAW data{};      // what was handed to the shell; cbSize 0 while nothing shows
  ~NoticeIcon() { remove(); }  // at program exit at the latest
  void remove() {
    if (!data.cbSize) return;
    Shell_NotifyIconW(NIM_DELETE, &data);
    data = {};
  }
};
NoticeIcon g_notice;

LRESULT CALLBACK notice_events(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // NOTIFYICON_VERSION_4: the event is the low word of lparam.
  if (message == kNoticeMessage &&
      (LOWORD(lparam) == NIN_BALLOONTIMEOUT || LOWORD(lparam) == NIN_BALLOONUSERCLICK)) {
    g_notice.remove();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A message-only window of the calling thread: the event loop that runs on
// that thread (Tcl's, which dispatches every message of it) delivers the
// shell's reports.
HWND notice_owner() {
  if (g_notice.owner) return g_notice.owner;
  WNDCLASSW kind{};
  kind.lpfnWndProc = notice_events;
  kind.hInstance = GetModuleHandleW(nullptr);
  kind.lpszClassName = kNoticeClass;
  RegisterClassW(&kind);
  g_notice.owner = CreateWindowExW(0, kNoticeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   kind.hInstance, nullptr);
  return g_notice.owner;
}

// The icon of the program's own top-level window (Tk sets it from the
// window's icon photo), else Windows' icon for a program.
HICON program_icon() {
  HICON icon = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM found) -> BOOL {
        if (!IsWindowVisible(window)) return TRUE;
        auto* icon = reinterpret_cast<HICON*>(found);
        *icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0));
        if (!*icon) *icon = reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICONSM));
        return *icon ? FALSE : TRUE;
      },
      reinterpret_cast<LPARAM>(&icon));
  return icon ? icon : LoadIconA(nullptr, IDI_APPLICATION);
}

// Copies `text` into a fixed field of NOTIFYICONDATAW, cut to fit.
template <size_t N>
void fill(wchar_t (&field)[N], const std::string& text) {
  const std::wstring wide = widen(text);
  const size_t n = std::min(wide.size(), N - 1);
  std::copy_n(wide.begin(), n, field);
  field[n] = L'\0';
}

}  // namespace

Outcome notify_desktop(const std::string& title, const std::string& text) {
  HWND owner = notice_owner();
  if (!owner) return Outcome::failure("no window for the notification area: " + last_error_text());
  // A new notice takes the place of one still showing.
  g_notice.remove();
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = kNoticeId;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO | NIF_MESSAGE | NIF_SHOWTIP;
  data.uCallbackMessage = kNoticeMessage;
  data.hIcon = program_icon();
  data.dwInfoFlags = NIIF_INFO;
  fill(data.szTip, title);
  fill(data.szInfoTitle, title);
  fill(data.szInfo, text);
  if (!Shell_NotifyIconW(NIM_ADD, &data))
    return Outcome::failure("the notification area took no icon");
  g_notice.data = data;
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  return {};
}

std::optional<DesktopNotice> desktop_notice() {
  if (!g_notice.data.cbSize) return std::nullopt;
  return DesktopNotice{narrow(g_notice.data.szInfoTitle), narrow(g_notice.data.szInfo)};
}

namespace {

// A program may shut Windows down only with the shutdown privilege enabled
// in its token; the user has it, but it starts disabled.
Outcome enable_shutdown_privilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return Outcome::failure("cannot ask for the shutdown privilege: " + last_error_text());
  TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool enabled = LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &wanted.Privileges[0].Luid) &&
                 AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr) &&
                 GetLastError() == ERROR_SUCCESS;  // ERROR_NOT_ALL_ASSIGNED: not granted
  std::string why = enabled ? "" : last_error_text();
  CloseHandle(token);
  if (!enabled) return Outcome::failure("the shutdown privilege was not granted: " + why);
  return {};
}

}  // namespace

Outcome ask_system(PowerAction action) {
  if (action == PowerAction::sleep) {
    // Sleep, not hibernation; wake-up events stay allowed.
    if (!SetSuspendState(FALSE, FALSE, FALSE))
      return Outcome::failure("Windows did not go to sleep: " + last_error_text());
    return {};
  }
  if (Outcome privilege = enable_shutdown_privilege(); !privilege) return privilege;
  if (!ExitWindowsEx(EWX_POWEROFF, SHTDN_REASON_MAJOR_OTHER | SHTDN_REASON_FLAG_PLANNED))
    return Outcome::failure("Windows did not shut down: " + last_error_text());
  return {};
}

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return out;
  for (int i = 1; i < count; ++i) out.push_back(narrow(args[i]));
  LocalFree(args);
  return out;
}

void allow_other_window_to_front() { AllowSetForegroundWindow(ASFW_ANY); }

long process_id() { return static_cast<long>(GetCurrentProcessId()); }

std::tm local_time(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

Result<void*> load_symbol(const fs::path& module, const std::string& symbol) {
  void* found = nullptr;
  if (HMODULE handle = LoadLibraryW(module.c_str()))
    found = reinterpret_cast<void*>(GetProcAddress(handle, symbol.c_str()));
  if (found) return found;
  return Outcome::failure("cannot load " + from_path(module) + ": " + last_error_text());
}

bool is_executable_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(to_path(path), ec);
}

ProgramFilter blender_filter() { return {"Blender", "*.exe", "\\"}; }

std::string find_blender() {
  wchar_t found[MAX_PATH];
  if (SearchPathW(nullptr, L"blender.exe", nullptr, MAX_PATH, found, nullptr) > 0)
    return from_path(fs::path(found));
  std::error_code ec;
  // The program that opens .blend files, where Blender's installer
  // registered it.
  DWORD size = MAX_PATH;
  if (AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, L".blend", L"open", found, &size) ==
          S_OK &&
      fs::is_regular_file(fs::path(found), ec))
    return from_path(fs::path(found));
  // The installer puts each version in its own folder ("Blender 4.1"); take the
  // newest by name.
  fs::path newest;
  for (const wchar_t* variable : {L"ProgramFiles", L"ProgramW6432"}) {
    wchar_t program_files[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(variable, program_files, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) continue;
    for (const auto& dir :
         fs::directory_iterator(fs::path(program_files) / "Blender Foundation", ec)) {
      fs::path exe = dir.path() / "blender.exe";
      if (fs::is_regular_file(exe, ec) && (newest.empty() || exe > newest)) newest = exe;
    }
  }
  return newest.empty() ? "" : from_path(newest);
}

FileLock::FileLock(const std::string& lock_path) {
  HANDLE h = CreateFileW(widen(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + lock_path);
  OVERLAPPED ov{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
    CloseHandle(h);
    throw std::runtime_error("cannot lock " + lock_path);
  }
  file_ = reinterpret_cast<std::intptr_t>(h);
}

std::unique_ptr<FileLock> FileLock::try_lock(const std::string& lock_path) {
  HANDLE h = CreateFileW(widen(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open " + lock_path + ": " + last_error_text());
  OVERLAPPED ov{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return nullptr;
    throw std::runtime_error("cannot lock " + lock_path);
  }
  return std::unique_ptr<FileLock>(new FileLock(reinterpret_cast<std::intptr_t>(h)));
}

FileLock::~FileLock() {
  HANDLE h = reinterpret_cast<HANDLE>(file_);
  OVERLAPPED ov{};
  UnlockFileEx(h, 0, 1, 0, &ov);
  CloseHandle(h);
}

}  // namespace platform

// Test stand-in for the programs that the shell's "open" verb starts: the
// default browser for http, https and .html, and Explorer for folders.
// Installed only into test Wine prefixes as C:\windows\system32\lumbro-open.exe
// and registered there as the open command of http, https, htmlfile and
// Folder, so the wizard's own ShellExecuteW runs for real and the tests read
// what it opened instead of a browser window appearing.
//
//   lumbro-open.exe "TARGET"
//
// Every run appends one line to the log, in UTF-8:
//   open<TAB>TARGET            (the first argument exactly as received)
// and several arguments are joined with tabs after "open".
//
// Environment:
//   LUMBRO_OPEN_LOG   the log's Windows path (default C:\open-standin.log)
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t value[1024];
  DWORD length = GetEnvironmentVariableW(name, value, 1024);
  if (length == 0 || length >= 1024) return L"";
  return std::wstring(value, length);
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return "";
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string line = "open";
  for (int i = 1; arguments != nullptr && i < count; ++i) line += "\t" + utf8(arguments[i]);
  line += "\n";

  std::wstring path = env(L"LUMBRO_OPEN_LOG");
  if (path.empty()) path = L"C:\\open-standin.log";
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == line.size() ? 0 : 1;
}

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

#include "standin_text.h"

int wmain() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string line = "open";
  for (int i = 1; arguments != nullptr && i < count; ++i) line += "\t" + standin_utf8(arguments[i]);

  std::wstring path = standin_env(L"LUMBRO_OPEN_LOG");
  if (path.empty()) path = L"C:\\open-standin.log";
  return standin_append_line(path, line) ? 0 : 1;
}

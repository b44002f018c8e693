// Hidden child processes with a bounded life. The process handle of the one
// child being waited for is kept in a slot that both the waiting thread and
// end_running_hidden_process take by atomic exchange, so exactly one of them
// closes it.
#include "util/run_hidden_win.h"

#include <atomic>
#include <cwchar>

namespace {

constexpr size_t COMMAND_LINE_CAPACITY = 2048;
constexpr DWORD END_WAIT_MS = 3000;  // how long an ended process may take to go

std::atomic<HANDLE> g_running_process{nullptr};

// The program of `command_line` (its first word) as a full path in the system
// folder. A first word holding a path is taken as it is.
bool program_path(const wchar_t* command_line, wchar_t* out, size_t capacity) {
  size_t name_length = wcscspn(command_line, L" \t");
  if (name_length == 0) return false;
  bool has_path = false;
  for (size_t i = 0; i < name_length; ++i) {
    if (command_line[i] == L'\\' || command_line[i] == L'/' || command_line[i] == L':' || command_line[i] == L'"') {
      has_path = true;
    }
  }
  if (has_path) {
    if (name_length >= capacity || command_line[0] == L'"') return false;
    wmemcpy(out, command_line, name_length);
    out[name_length] = 0;
    return true;
  }
  UINT folder_length = GetSystemDirectoryW(out, static_cast<UINT>(capacity));
  if (folder_length == 0 || folder_length + 1 + name_length >= capacity) return false;
  out[folder_length] = L'\\';
  wmemcpy(out + folder_length + 1, command_line, name_length);
  out[folder_length + 1 + name_length] = 0;
  return true;
}

void end_process(HANDLE process) {
  if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, END_WAIT_MS);
  }
}

}  // namespace

int run_hidden_and_wait(const wchar_t* command_line, DWORD wait_ms) {
  // CreateProcessW may write into the command line, so it gets a copy.
  size_t length = wcslen(command_line);
  if (length >= COMMAND_LINE_CAPACITY) return 0;
  wchar_t writable[COMMAND_LINE_CAPACITY];
  wmemcpy(writable, command_line, length + 1);
  wchar_t program[MAX_PATH];
  if (!program_path(command_line, program, MAX_PATH)) return 0;

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program, writable, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    return 0;
  }
  CloseHandle(process.hThread);

  // A second handle for the slot, so that an early end from another thread
  // never closes the handle this thread waits on.
  HANDLE for_slot = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), process.hProcess, GetCurrentProcess(), &for_slot, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    HANDLE earlier = g_running_process.exchange(for_slot);
    if (earlier != nullptr) CloseHandle(earlier);
  }

  WaitForSingleObject(process.hProcess, wait_ms);
  end_process(process.hProcess);

  HANDLE mine = g_running_process.load();
  if (mine == for_slot && g_running_process.compare_exchange_strong(mine, nullptr)) CloseHandle(for_slot);
  CloseHandle(process.hProcess);
  return 1;
}

void end_running_hidden_process() {
  HANDLE process = g_running_process.exchange(nullptr);
  if (process == nullptr) return;
  end_process(process);
  CloseHandle(process);
}

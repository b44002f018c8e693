#include <windows.h>
#include <shlobj.h>

#include "newpc/reinstall_guide_win.h"

#include <cstdlib>

#include "newpc/reinstall_guide.h"
#include "util/text.h"
#include "util/win_text.h"

bool reinstall_guide_path(char16_t out[260]) {
  out[0] = 0;
  wchar_t desktop[MAX_PATH + 1] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop))) return false;
  if (desktop[0] == 0) return false;
  return wide_join_path(out, 259, as_char16(desktop), GUIDE_FILE_NAME);
}

void write_reinstall_guide(uint32_t apps_mask) {
  char16_t path[260];
  if (!reinstall_guide_path(path)) return;
  char* page = static_cast<char*>(malloc(GUIDE_PAGE_CAPACITY));
  if (page == nullptr) return;
  size_t length = build_reinstall_guide(apps_mask, page);
  HANDLE file = CreateFileW(as_wchar(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, page, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
  }
  free(page);
}

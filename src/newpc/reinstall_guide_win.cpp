/*
 * Finds the current user's Desktop folder through the shell and writes pages there. desktop_path
 * joins that folder and a file name into at most 259 units. write_reinstall_guide builds the guide
 * in a heap buffer of GUIDE_PAGE_CAPACITY bytes, then hands it to write_desktop_page, which
 * replaces any file of that name.
 */
#include <windows.h>
#include <shlobj.h>

#include "newpc/reinstall_guide_win.h"

#include <cstdlib>

#include "newpc/reinstall_guide.h"
#include "util/text.h"
#include "util/win_text.h"

namespace {

// Fails with out empty when the shell reports no Desktop or an empty one. Otherwise the joined
// path must fit within 259 units.
bool desktop_path(const char16_t* name, char16_t out[260]) {
  out[0] = 0;
  wchar_t desktop[MAX_PATH + 1] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop))) return false;
  if (desktop[0] == 0) return false;
  return wide_join_path(out, 259, as_char16(desktop), name);
}

}  // namespace

bool reinstall_guide_path(char16_t out[260]) { return desktop_path(GUIDE_FILE_NAME, out); }

void write_desktop_page(const char16_t* name, const char* page, size_t length) {
  char16_t path[260];
  if (!desktop_path(name, path)) return;
  HANDLE file = CreateFileW(as_wchar(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, page, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
  }
}

void write_reinstall_guide(uint32_t apps_mask) {
  // Heap rather than stack, because the page takes 32 KiB.
  char* page = static_cast<char*>(malloc(GUIDE_PAGE_CAPACITY));
  if (page == nullptr) return;
  size_t length = build_reinstall_guide(apps_mask, page);
  write_desktop_page(GUIDE_FILE_NAME, page, length);
  free(page);
}

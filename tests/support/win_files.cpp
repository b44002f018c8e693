// File fixtures for the Wine tests.
#include "win_files.h"

#include <cstdio>

// The name joins the temp path, the label, the process id and a counter that is incremented
// atomically, so calls on several threads or repeated within one process get distinct folders. Any
// leftover tree under that name is removed before the folder is created.
std::wstring make_fresh_folder(const wchar_t* label) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  static LONG sequence = 0;
  wchar_t folder[MAX_PATH];
  swprintf(folder, MAX_PATH, L"%lslumbro-test-%ls-%lu-%ld", base, label, GetCurrentProcessId(),
           InterlockedIncrement(&sequence));
  remove_tree(folder);
  make_folders(folder);
  return folder;
}

void make_folders(const std::wstring& path) {
  // Starting at index 3 passes over a drive prefix such as C:\. Each prefix that ends before a
  // backslash is created, and finally the whole path; failures on existing folders are ignored.
  // For C:\a\b this creates C:\a, then C:\a\b.
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
}

bool write_file(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // Empty content skips WriteFile and counts as success. Otherwise every byte must be written.
  // CREATE_ALWAYS replaces an existing file.
  bool ok = content.empty() || (WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                                written == content.size());
  CloseHandle(file);
  return ok;
}

std::string read_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

namespace {

void list_files(const std::wstring& folder, const std::wstring& prefix, std::map<std::wstring, std::string>* out) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    // Skipping the dot entries keeps the walk from re-entering the folder or climbing to its
    // parent.
    if (name == L"." || name == L"..") continue;
    std::wstring path = folder + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      list_files(path, prefix + name + L"/", out);
    } else {
      (*out)[prefix + name] = read_file(path);
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

}  // namespace

std::map<std::wstring, std::string> files_under(const std::wstring& folder) {
  std::map<std::wstring, std::string> out;
  list_files(folder, L"", &out);
  return out;
}

void remove_tree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      // Attributes are reset first so that read-only entries can be deleted. The folder itself is
      // removed only after its children, and any failure is ignored.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

std::vector<std::string> read_lines(const std::wstring& path) {
  std::vector<std::string> lines;
  std::string text = read_file(path);
  if (text == "<missing>") return lines;
  size_t start = 0;
  // A final line feed ends the last line without adding an empty one. For example, "a\n\nb" gives
  // "a", "", "b".
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Test stand-in for the system's netsh.exe, installed only into test Wine
// prefixes (Wine's own netsh has no wlan context). It answers the two wlan
// command lines the wizard runs:
//
//   netsh.exe wlan export profile key=clear folder="X"
//       writes the fixture profiles into X: Wi-Fi-HomeNet.xml, a profile with
//       a non-ASCII name, and profiles of exactly 32, 33, 262,143 and 262,144
//       bytes (the pick-up's size bounds on both sides);
//   netsh.exe wlan add profile filename="X" user=current
//       reads X and logs its name, size and SHA-256.
//
// Every run appends one line to the log, in UTF-8, tab-separated:
//   export FOLDER              (for an export)
//   add NAME SIZE SHA256HEX    (for an import; NAME without its folder)
//   other ARGUMENTS            (anything else)
//
// Environment:
//   LUMBRO_NETSH_LOG       the log's Windows path (default C:\netsh-standin.log)
//   LUMBRO_NETSH_DELAY_MS  sleep this long before doing anything
//   LUMBRO_NETSH_EXPORT    "none": the export writes no profile
//   LUMBRO_NETSH_LATE_MS   after the export, write Wi-Fi-Late.xml this much later
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "crypto/hex.h"
#include "crypto/sha256.h"
#include "standin_text.h"

namespace {

unsigned long env_ms(const wchar_t* name) { return std::wcstoul(standin_env(name).c_str(), nullptr, 10); }

void append_log(const std::string& line) {
  std::wstring path = standin_env(L"LUMBRO_NETSH_LOG");
  if (path.empty()) path = L"C:\\netsh-standin.log";
  standin_append_line(path, line);
}

bool write_file(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size();
  CloseHandle(file);
  return ok;
}

// A plausible profile for `ssid`, padded with an XML comment to exactly
// `size` bytes when a size is asked for (and cut when the size is tiny).
std::string profile_xml(const std::string& ssid, size_t size) {
  std::string xml = "<?xml version=\"1.0\"?>\r\n"
                    "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\r\n"
                    "<name>" + ssid + "</name>\r\n"
                    "<SSIDConfig><SSID><name>" + ssid + "</name></SSID></SSIDConfig>\r\n"
                    "<MSM><security><sharedKey><keyType>passPhrase</keyType><protected>false</protected>"
                    "<keyMaterial>key-of-" + ssid + "</keyMaterial></sharedKey></security></MSM>\r\n"
                    "</WLANProfile>\r\n";
  if (size == 0) return xml;
  if (size <= xml.size()) return std::string(size, 'x');
  std::string padding = "<!--" + std::string(size - xml.size() - 7, ' ') + "-->";
  return xml + padding;
}

void export_profiles(const std::wstring& folder) {
  append_log("export\t" + standin_utf8(folder));
  if (standin_env(L"LUMBRO_NETSH_EXPORT") == L"none") return;
  struct Profile {
    const wchar_t* file;
    const char* ssid;
    size_t size;  // 0: as long as the profile is
  } profiles[] = {
      {L"Wi-Fi-HomeNet.xml", "HomeNet", 0},
      {L"Wi-Fi-Caf\u00e9 \u00dcn\u00ef.xml", "Caf\xc3\xa9 \xc3\x9cn\xc3\xaf", 0},
      {L"Wi-Fi-Size32.xml", "Size32", 32},
      {L"Wi-Fi-Size33.xml", "Size33", 33},
      {L"Wi-Fi-Size262143.xml", "Size262143", 262143},
      {L"Wi-Fi-Size262144.xml", "Size262144", 262144},
  };
  for (const Profile& p : profiles) write_file(folder + L"\\" + p.file, profile_xml(p.ssid, p.size));
  unsigned long late = env_ms(L"LUMBRO_NETSH_LATE_MS");
  if (late > 0) {
    Sleep(late);
    write_file(folder + L"\\Wi-Fi-Late.xml", profile_xml("Late", 0));
  }
}

void add_profile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  size_t slash = path.find_last_of(L"\\/");
  std::string name = standin_utf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
  if (file == INVALID_HANDLE_VALUE) {
    append_log("add\t" + name + "\tmissing\t-");
    return;
  }
  Sha256Context ctx;
  sha256_init(&ctx);
  uint64_t size = 0;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    sha256_update(&ctx, buffer, got);
    size += got;
  }
  CloseHandle(file);
  uint8_t digest[32];
  sha256_final(&ctx, digest);
  char hex[65];
  hex_encode_32(digest, hex);
  append_log("add\t" + name + "\t" + std::to_string(size) + "\t" + hex);
}

// The value of an argument "key=value", without quotes around it (the C
// runtime removes them, a command shell may not).
bool argument_value(const wchar_t* argument, const wchar_t* key, std::wstring* value) {
  size_t key_length = wcslen(key);
  if (_wcsnicmp(argument, key, key_length) != 0) return false;
  *value = argument + key_length;
  if (!value->empty() && value->front() == L'"') value->erase(0, 1);
  if (!value->empty() && value->back() == L'"') value->pop_back();
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  unsigned long delay = env_ms(L"LUMBRO_NETSH_DELAY_MS");
  if (delay > 0) Sleep(delay);

  std::wstring value;
  if (argc >= 4 && _wcsicmp(argv[1], L"wlan") == 0 && _wcsicmp(argv[2], L"export") == 0) {
    for (int i = 3; i < argc; ++i) {
      if (argument_value(argv[i], L"folder=", &value)) {
        export_profiles(value);
        return 0;
      }
    }
  }
  if (argc >= 4 && _wcsicmp(argv[1], L"wlan") == 0 && _wcsicmp(argv[2], L"add") == 0) {
    for (int i = 3; i < argc; ++i) {
      if (argument_value(argv[i], L"filename=", &value)) {
        add_profile(value);
        return 0;
      }
    }
  }
  std::wstring all;
  for (int i = 1; i < argc; ++i) all += (i > 1 ? L" " : L"") + std::wstring(argv[i]);
  append_log("other\t" + standin_utf8(all));
  return 1;
}

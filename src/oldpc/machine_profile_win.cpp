// Registry, system information and sockets behind the machine profile.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstring>

#include "app/wizard_state.h"
#include "oldpc/known_apps.h"
#include "oldpc/machine_profile_win.h"
#include "util/text.h"
#include "util/win_text.h"

namespace {

constexpr DWORD SUBKEY_NAME_CAPACITY = 256;  // a key name has at most 255 units
constexpr DWORD DISPLAY_NAME_CAPACITY = 256;

void copy_wide(char16_t* out, size_t capacity, const wchar_t* text) {
  wide_copy_bounded(out, capacity, capacity - 1, as_char16(text));
}

void store_lan_ip(const char* dotted) { ascii_copy_bounded(g_wizard.lan_ip, sizeof g_wizard.lan_ip, dotted); }

bool lan_address_by_route() {
  SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (probe == INVALID_SOCKET) return false;
  sockaddr_in target = {};
  target.sin_family = AF_INET;
  target.sin_port = htons(LAN_ROUTE_PROBE_PORT);
  target.sin_addr.s_addr = inet_addr(LAN_ROUTE_PROBE_ADDRESS);
  bool found = false;
  if (connect(probe, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
    sockaddr_in local = {};
    int length = sizeof local;
    if (getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      store_lan_ip(inet_ntoa(local.sin_addr));
      found = g_wizard.lan_ip[0] != 0;
    }
  }
  closesocket(probe);
  return found;
}

bool lan_address_by_host_name() {
  char host[256] = {};
  if (gethostname(host, 255) != 0) return false;
  hostent* entry = gethostbyname(host);
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list == nullptr) return false;
  for (char** address = entry->h_addr_list; *address != nullptr; ++address) {
    auto* bytes = reinterpret_cast<const uint8_t*>(*address);
    if (!ipv4_is_private(bytes[0], bytes[1])) continue;
    in_addr found;
    memcpy(&found, *address, sizeof found);
    store_lan_ip(inet_ntoa(found));
    return g_wizard.lan_ip[0] != 0;
  }
  return false;
}

}  // namespace

int registry_read_string(HKEY root, const wchar_t* subkey, const wchar_t* value, wchar_t* out, DWORD capacity) {
  memset(out, 0, capacity * sizeof(wchar_t));
  HKEY key;
  if (RegOpenKeyExW(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD type = 0;
  DWORD bytes = (capacity - 1) * sizeof(wchar_t);
  LONG status = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    memset(out, 0, capacity * sizeof(wchar_t));
    return 0;
  }
  out[capacity - 1] = 0;
  return out[0] != 0 ? 1 : 0;
}

void detect_installed_apps(HKEY root, const wchar_t* subkey) {
  HKEY uninstall;
  if (RegOpenKeyExW(root, subkey, 0, KEY_READ, &uninstall) != ERROR_SUCCESS) return;
  uint32_t mask = 0;
  for (DWORD index = 0;; ++index) {
    wchar_t name[SUBKEY_NAME_CAPACITY];
    DWORD name_length = SUBKEY_NAME_CAPACITY;
    LONG status = RegEnumKeyExW(uninstall, index, name, &name_length, nullptr, nullptr, nullptr, nullptr);
    // Only "no more items" ends the walk; a key that went away or a handle
    // that broke would answer the same for every further index.
    if (status == ERROR_NO_MORE_ITEMS || status == ERROR_KEY_DELETED || status == ERROR_INVALID_HANDLE) break;
    if (status != ERROR_SUCCESS) continue;
    HKEY program;
    if (RegOpenKeyExW(uninstall, name, 0, KEY_READ, &program) != ERROR_SUCCESS) continue;
    wchar_t display_name[DISPLAY_NAME_CAPACITY] = {};
    DWORD bytes = (DISPLAY_NAME_CAPACITY - 1) * sizeof(wchar_t);
    if (RegQueryValueExW(program, L"DisplayName", nullptr, nullptr, reinterpret_cast<BYTE*>(display_name), &bytes) ==
        ERROR_SUCCESS) {
      mask |= known_apps_mask_for(as_char16(display_name));
    }
    RegCloseKey(program);
  }
  RegCloseKey(uninstall);
  g_wizard.apps_mask |= mask;
}

void detect_installed_apps_everywhere() {
  detect_installed_apps(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
  detect_installed_apps(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
  detect_installed_apps(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
}

void collect_machine_profile(MachineProfile* out) {
  memset(out, 0, sizeof *out);
  wchar_t name[PROFILE_NAME_CAPACITY] = L"Windows-PC";
  DWORD name_length = PROFILE_NAME_CAPACITY;
  if (!GetComputerNameW(name, &name_length)) wcscpy(name, L"Windows-PC");
  copy_wide(out->old_pc_name, PROFILE_NAME_CAPACITY, name);

  registry_read_string(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                       L"ProcessorNameString", as_wchar(out->cpu), PROFILE_CPU_CAPACITY);
  registry_read_string(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"SystemManufacturer",
                       as_wchar(out->manufacturer), PROFILE_MAKER_CAPACITY);
  registry_read_string(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"SystemProductName",
                       as_wchar(out->model), PROFILE_MAKER_CAPACITY);

  DISPLAY_DEVICEW adapter = {};
  adapter.cb = sizeof adapter;
  if (EnumDisplayDevicesW(nullptr, 0, &adapter, 0)) {
    adapter.DeviceString[127] = 0;  // the record's own field holds 128 units
    copy_wide(out->gpu, PROFILE_GPU_CAPACITY, adapter.DeviceString);
  }

  MEMORYSTATUSEX memory = {};
  memory.dwLength = sizeof memory;
  out->ram_gb = GlobalMemoryStatusEx(&memory) ? ram_gb_from_bytes(memory.ullTotalPhys) : 0;

  ULARGE_INTEGER free_to_caller, total, free_total;
  out->disk_gb = GetDiskFreeSpaceExW(L"C:\\", &free_to_caller, &total, &free_total) ? disk_gb_from_bytes(total.QuadPart)
                                                                                      : 0;

  SYSTEM_POWER_STATUS power = {};
  GetSystemPowerStatus(&power);  // a failed call leaves flag 0, which counts as a battery
  out->is_laptop = is_laptop_from_battery_flag(power.BatteryFlag);
}

void find_lan_address() {
  g_wizard.lan_ip[0] = 0;
  if (lan_address_by_route()) return;
  g_wizard.lan_ip[0] = 0;
  if (lan_address_by_host_name()) return;
  store_lan_ip(LAN_ADDRESS_FALLBACK);
}

const char* open_listener() {
  uintptr_t earlier = listen_socket_take();
  if (earlier != NO_SOCKET) closesocket(static_cast<SOCKET>(earlier));

  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return LISTENER_SOCKET_FAILED;
  sockaddr_in any = {};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(listener, LISTEN_BACKLOG) != 0) {
    closesocket(listener);
    return LISTENER_BIND_FAILED;
  }
  sockaddr_in bound = {};
  int length = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  g_wizard.lan_port = ntohs(bound.sin_port);
  uintptr_t replaced = listen_socket_put(static_cast<uintptr_t>(listener));
  if (replaced != NO_SOCKET) closesocket(static_cast<SOCKET>(replaced));
  return nullptr;
}

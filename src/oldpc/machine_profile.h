// What the old PC tells the broker about itself: the machine profile, the
// installed applications (known_apps.h), its LAN address and the listener on
// which it waits for the new PC. The arithmetic and rules are portable; the
// system queries are in machine_profile_win.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

// Capacities in UTF-16 units, terminator included.
constexpr size_t PROFILE_NAME_CAPACITY = 127;
constexpr size_t PROFILE_CPU_CAPACITY = 255;
constexpr size_t PROFILE_MAKER_CAPACITY = 159;
constexpr size_t PROFILE_GPU_CAPACITY = 191;

struct MachineProfile {
  char16_t old_pc_name[PROFILE_NAME_CAPACITY];
  char16_t cpu[PROFILE_CPU_CAPACITY];
  char16_t manufacturer[PROFILE_MAKER_CAPACITY];
  char16_t model[PROFILE_MAKER_CAPACITY];
  char16_t gpu[PROFILE_GPU_CAPACITY];
  int32_t ram_gb;
  int32_t disk_gb;
  int32_t is_laptop;
};

// Installed memory in GiB, rounded to the nearest, halves upward.
int32_t ram_gb_from_bytes(uint64_t total_physical);
// Drive capacity in decimal gigabytes, rounded down.
int32_t disk_gb_from_bytes(uint64_t total_bytes);
// 1 unless the battery flag says "no system battery" (128) or "unknown" (255).
int32_t is_laptop_from_battery_flag(uint8_t battery_flag);
// 10/8, 172.16/12 and 192.168/16.
bool ipv4_is_private(uint8_t first, uint8_t second);

// The fixed public address whose route gives the LAN address (a UDP connect
// sends nothing), and the last-resort address.
constexpr const char LAN_ROUTE_PROBE_ADDRESS[] = "8.8.8.8";
constexpr uint16_t LAN_ROUTE_PROBE_PORT = 53;
constexpr const char LAN_ADDRESS_FALLBACK[] = "192.168.1.100";
constexpr int LISTEN_BACKLOG = 4;

constexpr const char LISTENER_SOCKET_FAILED[] = "Network Error: Unable to open local transfer socket.";
constexpr const char LISTENER_BIND_FAILED[] = "Windows Firewall or network policy blocked local socket bind.";

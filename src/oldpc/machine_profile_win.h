// The machine profile, installed applications, LAN address and listener,
// read from Windows.
#pragma once
#include <windows.h>

#include "oldpc/machine_profile.h"

// Reads one REG_SZ or REG_EXPAND_SZ value (not expanded) into `out` of
// `capacity` units. Returns 1 when a non-empty text was read; `out` is empty
// after any failure.
int registry_read_string(HKEY root, const wchar_t* subkey, const wchar_t* value, wchar_t* out, DWORD capacity);

// Adds the bits of the applications listed under one uninstall key to the
// state's apps_mask.
void detect_installed_apps(HKEY root, const wchar_t* subkey);
// The three uninstall keys, in order: HKLM 64-bit view, HKLM WOW6432Node,
// HKCU.
void detect_installed_apps_everywhere();

// Fills every field; never fails.
void collect_machine_profile(MachineProfile* out);

// Sets the state's lan_ip; always leaves a non-empty value.
void find_lan_address();

// Closes an earlier listener, opens a new one on every local IPv4 address
// with a system-chosen port and a backlog of 4, and sets lan_port. Returns
// none on success, else the headline to show.
const char* open_listener();

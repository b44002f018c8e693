// The one registry value the wizard writes: the cloud token under the
// current user's hive.
#pragma once
#include <windows.h>

constexpr wchar_t CLOUD_REGISTRY_KEY[] = L"Software\\Talvo\\Cloud";
constexpr wchar_t CLOUD_REGISTRY_VALUE[] = L"SyncToken";

// Creates or opens `key_path` under HKEY_CURRENT_USER and sets `value_name`
// to `text` as REG_SZ, terminator included. Returns the status of creating
// or opening the key; the setting itself is not looked at.
LONG write_user_registry_string(const wchar_t* key_path, const wchar_t* value_name, const wchar_t* text);

// Stores the state's cloud token (UTF-8, converted, at most 298 units) as
// SyncToken when it is not empty.
void store_cloud_token();

/*
 * Sets a string value under the current user's hive, creating the key when needed, and stores the
 * wizard state's UTF-8 cloud token through it once converted to UTF-16.
 */
#include "newpc/user_registry_win.h"

#include <cwchar>

#include "app/wizard_state.h"
#include "util/text.h"
#include "util/win_text.h"

LONG write_user_registry_string(const wchar_t* key_path, const wchar_t* value_name, const wchar_t* text) {
  HKEY key = nullptr;
  LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, key_path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  DWORD bytes = static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
  RegSetValueExW(key, value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
  RegCloseKey(key);
  return status;
}

void store_cloud_token() {
  // An empty token writes no value at all.
  if (g_wizard.cloud_token[0] == 0) return;
  char16_t token[300];
  wide_from_utf8_bounded(token, 300, 298, g_wizard.cloud_token);
  // When the conversion leaves nothing, no value is written either.
  if (token[0] == 0) return;
  write_user_registry_string(CLOUD_REGISTRY_KEY, CLOUD_REGISTRY_VALUE, as_wchar(token));
}

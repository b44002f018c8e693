// The test LAN's names and addresses: scripts/testlan puts them in the
// environment of the command it runs, and Wine hands them on to Windows
// programs. Tests read them here rather than writing an address of their own.
#pragma once
#include <cstdlib>
#include <string>

// The variable's value, or an empty text when it is not set (a test then
// fails on the empty address, naming the variable).
inline std::string testlan_env(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

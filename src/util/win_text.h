// The portable core keeps UTF-16 text in char16_t; Windows takes wchar_t,
// which has the same size and representation there.
#pragma once
#include <cwchar>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

inline wchar_t* as_wchar(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline const wchar_t* as_wchar(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline char16_t* as_char16(wchar_t* text) { return reinterpret_cast<char16_t*>(text); }
inline const char16_t* as_char16(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

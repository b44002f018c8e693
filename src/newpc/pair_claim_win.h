// The pair claim: the six digits of the code field, the claim at the
// broker, the stored answer and the start of the new PC worker. Runs on the
// UI thread when Connect is pressed.
#pragma once
#include <windows.h>

void claim_pair();

// How the claim shows its message boxes: MessageBoxW unless a test program
// puts its own in place (it must then do so before any claim runs).
using ClaimMessageBox = int (*)(HWND owner, const wchar_t* text, const wchar_t* title, UINT type);
void claim_pair_set_message_box(ClaimMessageBox show);

constexpr wchar_t CLAIM_TITLE[] = L"Talvo New PC Lumbro";
constexpr wchar_t CLAIM_CONNECTION_TITLE[] = L"Connection Error";
constexpr wchar_t CLAIM_NEED_DIGITS[] = L"Please enter the 6-digit pairing code shown on your Old PC (e.g. 482-915).";
constexpr wchar_t CLAIM_NO_BROKER[] = L"Unable to reach Talvo server. Please check your internet connection.";
constexpr const char CLAIM_REFUSED_DEFAULT[] = "Invalid or expired 6-digit pairing code.";

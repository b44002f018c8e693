// The Connect command: the pair claim run from the code field, its message
// boxes, and on success the receiving screen and the new PC worker.
#pragma once
#include <windows.h>

// Runs on the UI thread when Connect is pressed; reports its own failures.
void claim_pair();

// How the claim shows its message boxes: MessageBoxW unless a test program
// puts its own in place (it must then do so before any claim runs).
using ClaimMessageBox = int (*)(HWND owner, const wchar_t* text, const wchar_t* title, UINT type);
void claim_pair_set_message_box(ClaimMessageBox show);

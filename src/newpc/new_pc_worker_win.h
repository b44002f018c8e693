// The new PC's worker thread: from the LAN key to the completion screen.
#pragma once
#include <windows.h>

// Thread entry; started by claim_pair after it has set worker_busy.
// Clears worker_busy on every way out.
DWORD WINAPI new_pc_worker(LPVOID);

constexpr const char NEW_PC_BAD_KEY_HEADLINE[] = "Invalid session encryption key.";
constexpr const char NEW_PC_DONE_HEADLINE[] = "All Done! Moved %u Files (%s) to Your New PC.";
constexpr const char NEW_PC_DONE_DETAIL[] =
    "Your Desktop, Documents, Pictures, Music, Videos, Bookmarks & Wi-Fi networks are ready \xE2\x80\x94 plus your "
    "%d GB Talvo UK Cloud Vault is linked!";

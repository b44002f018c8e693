// Bookmark files and Wi-Fi profiles appended to the transfer list after the
// user files.
#pragma once

// The Default-profile bookmark files of Chrome and Edge, each when it holds
// more than 64 bytes; sets chrome_bookmarks and edge_bookmarks.
void collect_bookmarks();

// Makes and records the temporary folder, runs "netsh.exe wlan export
// profile key=clear" into it (10 s at most), reads the profiles of 33 to
// 262,143 bytes into memory entries of the list and wipes the folder at
// once; sets wifi_count. Skipped when the temporary path does not fit. When
// a stop came in during the export, the folder is wiped again afterwards
// and nothing is appended.
void export_wifi_profiles();

// At start-up: wipes the export folders under the temporary path that a
// wizard process left behind which no longer runs (ended by a crash, a
// power cut or a sign-out). A folder whose process is still running is left
// alone: it may be exporting right now.
void sweep_stale_wifi_exports();

// Saving 32-bit top-down BGRA pixels (as a DIB section holds them) to a PNG
// or BMP file, for the screenshots that tests leave in the build tree. The
// PNG is written with stored (uncompressed) deflate blocks: no library
// needed, and any viewer reads it.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Pixels: width * height values 0x00RRGGBB, rows top to bottom. The format
// follows the file name's extension (".bmp" or anything else for PNG).
// Returns false when the file cannot be written.
bool save_image(const std::wstring& path, const uint32_t* pixels, int width, int height);

// The PNG file's bytes (RGB, 8 bits per channel) for the same pixels.
std::string encode_png(const uint32_t* pixels, int width, int height);

// The client area of `window` as the screen shows it (values 0x00RRGGBB, rows
// top to bottom). The tests' private X display has no compositor, so this is
// what the window and its controls painted. False when it cannot be read.
bool capture_client_area(HWND window, std::vector<uint32_t>* pixels, int* width, int* height);

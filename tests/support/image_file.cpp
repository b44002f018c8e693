// PNG (stored deflate blocks, CRC-32, Adler-32) and BMP writers for test
// screenshots.
#include "image_file.h"

#include <windows.h>

namespace {

// Standard reflected CRC-32 with polynomial 0xEDB88320, as PNG uses. The table is built on the
// first call. It covers bytes from `from` to the end, so put_chunk can leave the length field out.
uint32_t crc32_of(const std::string& data, size_t from) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    ready = true;
  }
  uint32_t crc = 0xFFFFFFFFu;
  // The register starts at all ones, and the result is inverted at the end, as PNG's CRC requires.
  for (size_t i = from; i < data.size(); ++i) crc = table[(crc ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Big-endian, as PNG lengths, dimensions, CRCs and the zlib Adler-32 need.
void put_be32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Little-endian, low byte first, for deflate stored-block lengths and BMP header fields.
void put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Chunk layout is length (body only), type, body, then a CRC over type and body. That is why
// `start` is taken after the length is written.
void put_chunk(std::string& out, const char* type, const std::string& body) {
  put_be32(out, static_cast<uint32_t>(body.size()));
  size_t start = out.size();
  out += type;
  out += body;
  put_be32(out, crc32_of(out, start));
}

}  // namespace

std::string encode_png(const uint32_t* pixels, int width, int height) {
  std::string raw;
  // Each row is one filter byte plus 3 bytes per pixel. For example, width 100 gives 301 bytes per
  // row.
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < width; ++x) {
      // The value 0x00RRGGBB is split into R, G and B bytes in that order. The top byte is
      // dropped.
      uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      raw += static_cast<char>((p >> 16) & 0xFF);
      raw += static_cast<char>((p >> 8) & 0xFF);
      raw += static_cast<char>(p & 0xFF);
    }
  }
  // zlib stream of stored blocks of at most 65,535 bytes.
  std::string z = "\x78\x01";
  size_t offset = 0;
  // The do-while emits at least one block, so an empty `raw` still ends with one final stored
  // block of length 0.
  do {
    // For example, 150,000 raw bytes give blocks of 65,535, 65,535 and 18,930. Only the last of
    // these has bit 0 set.
    size_t length = raw.size() - offset < 65535 ? raw.size() - offset : 65535;
    bool last = offset + length == raw.size();
    // This byte holds BFINAL in bit 0 and BTYPE 00 (stored). Its remaining zero bits are the
    // padding to the byte boundary.
    z += static_cast<char>(last ? 1 : 0);
    put_le(z, static_cast<uint32_t>(length), 2);
    // NLEN is the one's complement of LEN.
    put_le(z, static_cast<uint32_t>(~length & 0xFFFF), 2);
    z.append(raw, offset, length);
    offset += length;
  } while (offset < raw.size());
  // Adler-32 of the uncompressed data, written big-endian after the blocks to close the zlib
  // stream. Reducing modulo 65521 at each step keeps a and b within 16 bits.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(z, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_be32(header, static_cast<uint32_t>(width));
  put_be32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter method, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", z);
  put_chunk(png, "IEND", "");
  return png;
}

bool save_image(const std::wstring& path, const uint32_t* pixels, int width, int height) {
  std::string bytes;
  // The extension is compared case-insensitively. Paths shorter than 4 characters, or with any
  // other extension, become PNG.
  bool bmp = path.size() >= 4 && _wcsicmp(path.c_str() + path.size() - 4, L".bmp") == 0;
  if (bmp) {
    // The header is 14 file bytes plus a 40-byte info header, hence offset 54. For example,
    // 800×600 gives 1,920,000 pixel bytes and a file of 1,920,054.
    uint32_t image_size = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4;
    bytes = "BM";
    put_le(bytes, 54 + image_size, 4);
    put_le(bytes, 0, 4);
    put_le(bytes, 54, 4);
    put_le(bytes, 40, 4);
    put_le(bytes, static_cast<uint32_t>(width), 4);
    // A negative height marks top-down rows, so pixels can be copied in their given order.
    put_le(bytes, static_cast<uint32_t>(-height), 4);  // top-down
    put_le(bytes, 1, 2);
    put_le(bytes, 32, 2);
    put_le(bytes, 0, 4);
    put_le(bytes, image_size, 4);
    // 2835 pixels per metre is about 72 dpi.
    put_le(bytes, 2835, 4);
    put_le(bytes, 2835, 4);
    put_le(bytes, 0, 4);
    put_le(bytes, 0, 4);
    // On little-endian Windows each 0x00RRGGBB value is stored as B, G, R, 0, which is the byte
    // order a 32-bit BMP expects.
    bytes.append(reinterpret_cast<const char*>(pixels), image_size);
  } else {
    bytes = encode_png(pixels, width, height);
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

bool capture_client_area(HWND window, std::vector<uint32_t>* pixels, int* width, int* height) {
  RECT client;
  // The client rect's left and top are 0, so right and bottom are the width and height.
  // ClientToScreen gives where that area starts on screen.
  GetClientRect(window, &client);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  *width = client.right;
  *height = client.bottom;
  // A zero-size client area, as a minimized window has, returns false before any GDI objects are
  // made.
  if (*width <= 0 || *height <= 0) return false;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = *width;
  info.bmiHeader.biHeight = -*height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = bitmap != nullptr;
  if (ok) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    // The copy comes from the screen, so anything covering the window appears in the result.
    ok = BitBlt(memory, 0, 0, *width, *height, screen, origin.x, origin.y, SRCCOPY) != 0;
    // Pending GDI work is flushed before the DIB bits are read directly.
    GdiFlush();
    const auto* source = static_cast<const uint32_t*>(bits);
    // The pixels are copied even when BitBlt failed; only the returned `ok` reports that failure.
    pixels->assign(source, source + static_cast<size_t>(*width) * *height);
    // The top byte is cleared so each value is 0x00RRGGBB, as save_image takes it.
    for (uint32_t& p : *pixels) p &= 0x00FFFFFF;
    // The previous bitmap is put back so the DIB is no longer selected into the DC when it is
    // deleted.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

// The known-applications table and the display-name match.
#include "oldpc/known_apps.h"

#include <cstddef>

const KnownApp KNOWN_APPS[KNOWN_APPS_COUNT] = {
    {u"Google Chrome", "Google Chrome", "Google.Chrome", "https://www.google.com/chrome/"},
    {u"Mozilla Firefox", "Mozilla Firefox", "Mozilla.Firefox", "https://www.mozilla.org/firefox/new/"},
    {u"VLC media player", "VLC Media Player", "VideoLAN.VLC", "https://www.videolan.org/vlc/"},
    {u"Zoom", "Zoom Workplace", "Zoom.Zoom", "https://zoom.us/download"},
    {u"LibreOffice", "LibreOffice Suite", "TheDocumentFoundation.LibreOffice",
     "https://www.libreoffice.org/download/download-libreoffice/"},
    {u"Microsoft 365", "Microsoft 365 / Office", "Microsoft.Office", "https://www.office.com/"},
    {u"Microsoft Office", "Microsoft Office", "Microsoft.Office", "https://www.office.com/"},
    {u"Acrobat Reader", "Adobe Acrobat Reader PDF", "Adobe.Acrobat.Reader.64-bit", "https://get.adobe.com/reader/"},
    {u"Steam", "Steam Gaming Client", "Valve.Steam", "https://store.steampowered.com/about/"},
    {u"Spotify", "Spotify Music", "Spotify.Spotify", "https://www.spotify.com/download/windows/"},
    {u"7-Zip", "7-Zip File Archiver", "7zip.7zip", "https://www.7-zip.org/download.html"},
    {u"WhatsApp", "WhatsApp Desktop", "9NKSQGP7F2NH", "https://www.whatsapp.com/download"},
    {u"Discord", "Discord", "Discord.Discord", "https://discord.com/download"},
    {u"iTunes", "Apple iTunes", "Apple.iTunes", "https://www.apple.com/itunes/"},
};

namespace {

bool contains(const char16_t* text, const char16_t* part) {
  for (size_t start = 0; text[start] != 0; ++start) {
    size_t i = 0;
    while (part[i] != 0 && text[start + i] == part[i]) ++i;
    if (part[i] == 0) return true;
  }
  return false;
}

}  // namespace

uint32_t known_apps_mask_for(const char16_t* display_name) {
  if (display_name == nullptr || display_name[0] == 0) return 0;
  uint32_t mask = 0;
  for (int row = 0; row < KNOWN_APPS_COUNT; ++row) {
    if (contains(display_name, KNOWN_APPS[row].match)) mask |= 1u << row;
  }
  return mask;
}

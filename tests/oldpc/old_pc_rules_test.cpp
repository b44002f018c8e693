// The old PC's portable rules: which display names set which bits, the
// machine profile's arithmetic, the private-address test, the size bounds
// and names of bookmark and Wi-Fi items, and the worker's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "oldpc/known_apps.h"
#include "oldpc/machine_profile.h"
#include "oldpc/old_pc_texts.h"
#include "oldpc/settings_pickup.h"
#include "util/text.h"

namespace {

std::string utf8(const char16_t* text) {
  char* converted = wide_to_utf8(text);
  std::string out = converted;
  free(converted);
  return out;
}

}  // namespace

TEST(KnownApps, DisplayNamesSetBitsBySubstring) {
  struct Case {
    const char16_t* name;
    uint32_t mask;
  };
  const Case cases[] = {
      {u"Google Chrome", 1u << 0},
      {u"Steamworks Common Redistributables", 1u << 8},
      {u"Zoom Outlook Plugin", 1u << 3},
      {u"microsoft office", 0},
      {u"Microsoft Office 365 ProPlus", 1u << 6},
      {u"Microsoft 365 Apps for business", 1u << 5},
      {u"Mozilla Firefox (x64 en-GB)", 1u << 1},
      {u"VLC media player", 1u << 2},
      {u"vlc media player", 0},
      {u"7-Zip 23.01 (x64)", 1u << 10},
      {u"Discord and Spotify bundle", (1u << 12) | (1u << 9)},  // one name, two bits
      {u"iTunes", 1u << 13},
      {u"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.mask, known_apps_mask_for(c.name)) << (c.name ? utf8(c.name) : "none");
  }
  EXPECT_STREQ("9NKSQGP7F2NH", KNOWN_APPS[11].package_id);
  EXPECT_STREQ(KNOWN_APPS[5].download_page, KNOWN_APPS[6].download_page);
  EXPECT_STREQ(KNOWN_APPS[5].package_id, KNOWN_APPS[6].package_id);
  for (const KnownApp& app : KNOWN_APPS) EXPECT_EQ(0, strncmp(app.download_page, "https://", 8)) << app.label;
}

TEST(MachineProfile, Arithmetic) {
  const uint64_t gib = 1ull << 30;
  EXPECT_EQ(16, ram_gb_from_bytes(static_cast<uint64_t>(15.6 * gib)));
  EXPECT_EQ(7, ram_gb_from_bytes(static_cast<uint64_t>(7.4 * gib)));
  EXPECT_EQ(8, ram_gb_from_bytes(static_cast<uint64_t>(7.5 * gib)));  // halves upward
  EXPECT_EQ(0, ram_gb_from_bytes(0));
  EXPECT_EQ(512, disk_gb_from_bytes(512100000000ull));
  EXPECT_EQ(511, disk_gb_from_bytes(511999999999ull));
  EXPECT_EQ(INT32_MAX, disk_gb_from_bytes(UINT64_MAX));
  struct Battery {
    uint8_t flag;
    int32_t laptop;
  };
  const Battery batteries[] = {{128, 0}, {255, 0}, {8, 1}, {1, 1}, {4, 1}, {0, 1}, {9, 1}};
  for (const Battery& b : batteries) EXPECT_EQ(b.laptop, is_laptop_from_battery_flag(b.flag)) << int(b.flag);
  struct Address {
    uint8_t a, b;
    bool is_private;
  };
  const Address addresses[] = {{10, 0, true},   {10, 255, true},   {172, 15, false}, {172, 16, true},
                               {172, 31, true}, {172, 32, false},  {192, 168, true}, {192, 169, false},
                               {169, 254, false}, {8, 8, false}};
  for (const Address& x : addresses) EXPECT_EQ(x.is_private, ipv4_is_private(x.a, x.b)) << int(x.a) << "." << int(x.b);
}

TEST(SettingsPickup, SizeBoundsAndTemporaryPath) {
  EXPECT_FALSE(bookmarks_taken(0));
  EXPECT_FALSE(bookmarks_taken(64));
  EXPECT_TRUE(bookmarks_taken(65));
  EXPECT_FALSE(wifi_profile_taken(32));
  EXPECT_TRUE(wifi_profile_taken(33));
  EXPECT_TRUE(wifi_profile_taken(262143));
  EXPECT_FALSE(wifi_profile_taken(262144));
  EXPECT_FALSE(wifi_temp_path_usable(0));
  EXPECT_TRUE(wifi_temp_path_usable(1));
  EXPECT_TRUE(wifi_temp_path_usable(211));
  EXPECT_FALSE(wifi_temp_path_usable(212));  // did not fit the capacity
  EXPECT_FALSE(wifi_temp_path_usable(300));
}

TEST(SettingsPickup, WifiItemNamesAreUtf8AndCutOnACharacter) {
  char name[WIFI_ITEM_NAME_CAPACITY];
  wifi_item_name("Wi-Fi-Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF.xml", name);
  EXPECT_STREQ("__wifi__/Wi-Fi-Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF.xml", name);

  std::string ascii(400, 'a');
  wifi_item_name(ascii.c_str(), name);
  EXPECT_EQ(319u, strlen(name));

  // 309 ASCII bytes, then a 3-byte character that would end at byte 321.
  std::string crossing = std::string(309, 'b') + "\xE2\x82\xAC" + "tail";
  wifi_item_name(crossing.c_str(), name);
  EXPECT_EQ(9u + 309u, strlen(name));
  // Exactly fitting: 307 bytes and the 3-byte character end at byte 319.
  std::string fitting = std::string(307, 'c') + "\xE2\x82\xAC" + "tail";
  wifi_item_name(fitting.c_str(), name);
  EXPECT_EQ(319u, strlen(name));
  EXPECT_EQ(0, memcmp(name + 316, "\xE2\x82\xAC", 3));
}

TEST(OldPcTexts, EstimateReadyHeadlineAndDetail) {
  char16_t text[512];
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(35, buyback_value_or_default(inf, 35));
  EXPECT_EQ(35, buyback_value_or_default(std::nan(""), 35));
  EXPECT_EQ(75, buyback_value_or_default(-1, 75));
  EXPECT_EQ(120.6, buyback_value_or_default(120.6, 35));

  format_buyback_estimate(35, 75, text, 192, 190);
  EXPECT_EQ("Brackwen Workshop Cash Trade-In Estimate: \xC2\xA3" "35\xE2\x80\x93\xC2\xA3" "75", utf8(text));
  format_buyback_estimate(120.6, 300.2, text, 192, 190);
  EXPECT_EQ("Brackwen Workshop Cash Trade-In Estimate: \xC2\xA3" "121\xE2\x80\x93\xC2\xA3" "300", utf8(text));

  format_ready_headline(1005, 2ull << 30, 3, text, 256, 250);
  EXPECT_EQ("Ready to Move 1005 Files (2.00 GB) + 3 Wi-Fi Networks", utf8(text));
  format_ready_detail("192.168.1.64", 50123, text, 512, 500);
  EXPECT_EQ("Open Talvo-PC-Lumbro.exe on your NEW PC and enter the 6-digit code above. Listening securely on "
            "192.168.1.64:50123...",
            utf8(text));
}

// The done screen's texts when some files were not sent: the count in
// words, one file in the singular, and the whole text within the detail's
// 500 units even for the largest count.
TEST(OldPcTexts, NotSentDetail) {
  char16_t text[512];
  format_not_sent_detail(1, text, 512, 500);
  EXPECT_EQ("1 file stayed on this PC: in use by another program, changed while being sent, or in a folder path "
            "that is too long. Your new PC lists them in its Transfer Receipt on the Desktop. Close other programs "
            "and run the transfer again to move them.",
            utf8(text));
  format_not_sent_detail(UINT64_MAX, text, 512, 500);
  EXPECT_EQ(0u, utf8(text).find("18446744073709551615 files stayed on this PC: "));
  EXPECT_LE(std::char_traits<char16_t>::length(text), 500u);
}

// The old PC's texts when the new PC could not save some items: the count
// in words, one file in the singular, and within the headline's 250 units
// for the largest count.
TEST(OldPcTexts, NotSavedHeadline) {
  struct Case {
    uint64_t files;
    const char* text;
  };
  const Case cases[] = {{1, "Your new PC could not save 1 file."},
                        {2, "Your new PC could not save 2 files."},
                        {UINT64_MAX, "Your new PC could not save 18446744073709551615 files."}};
  for (const Case& c : cases) {
    char16_t text[256];
    format_not_saved_headline(c.files, text, 256, 250);
    EXPECT_EQ(c.text, utf8(text));
  }
}

// Export folders are recognised by their exact name, so that the start-up
// sweep never touches another folder.
TEST(SettingsPickup, ExportFolderNamesGiveTheirProcess) {
  struct Case {
    const char16_t* name;
    bool recognised;
    uint32_t pid;
  };
  const Case cases[] = {
      {u"talvo_pcl_wifi_1234_5678", true, 1234},
      {u"talvo_pcl_wifi_4294967295_0", true, 4294967295u},
      {u"talvo_pcl_wifi_4294967296_0", false, 0},  // past 32 bits
      {u"talvo_pcl_wifi_12_", false, 0},
      {u"talvo_pcl_wifi__12", false, 0},
      {u"talvo_pcl_wifi_12_34x", false, 0},
      {u"talvo_pcl_wifi_12_34_56", false, 0},
      {u"TALVO_PCL_WIFI_12_34", false, 0},
      {u"talvo_pcl_wifi_00000000012_3", false, 0},  // more digits than a process id has
      {u"other_12_34", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t pid = 0;
    EXPECT_EQ(c.recognised, wifi_export_folder_pid(c.name, &pid)) << utf8(c.name);
    EXPECT_EQ(c.pid, pid) << utf8(c.name);
  }
}

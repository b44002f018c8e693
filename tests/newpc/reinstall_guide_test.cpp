// The reinstall guide's page: rows for every kind of mask, the install
// command, and (natively) a real HTML parser's view of the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "newpc/reinstall_guide.h"
#include "oldpc/known_apps.h"

#ifdef LUMBRO_HAVE_LIBXML2
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#endif

namespace {

// Checks the reinstall guide page built for a detected-app mask: which app cards it shows and in
// what order, each card's label, badge and link, the install command, the fixed head and tail, and
// the order of its sections. Where libxml2 is built in, it also checks that an HTML parser reads
// the page without a single message and finds the expected elements. page_for builds each page
// into one static buffer, checks the terminating NUL and copies the result out. cards_of and
// command_of read the page back by plain string search.
std::string page_for(uint32_t mask) {
  static char buffer[GUIDE_PAGE_CAPACITY];
  size_t length = build_reinstall_guide(mask, buffer);
  EXPECT_EQ('\0', buffer[length]);
  return std::string(buffer, length);
}

struct Card {
  std::string label;
  std::string badge;
  std::string href;
};

// Cards read back with plain string search over the fixed card format.
std::vector<Card> cards_of(const std::string& page) {
  std::vector<Card> cards;
  // Each card starts with this exact prefix. The label ends at </strong>, the badge runs from the
  // end of a style attribute to the next </div>, and the link is the first href after the badge.
  const std::string open = "<div class=\"app\"><div><strong>";
  for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    size_t label_start = at + open.size();
    size_t label_end = page.find("</strong>", label_start);
    size_t badge_start = page.find(";\">", label_end) + 3;
    size_t badge_end = page.find("</div>", badge_start);
    size_t href_start = page.find("href=\"", badge_end) + 6;
    size_t href_end = page.find('"', href_start);
    cards.push_back({page.substr(label_start, label_end - label_start), page.substr(badge_start, badge_end - badge_start),
                     page.substr(href_start, href_end - href_start)});
  }
  return cards;
}

std::string command_of(const std::string& page) {
  size_t start = page.find("<code>");
  // A page for a mask with nothing detected has no command block at all.
  if (start == std::string::npos) return "<none>";
  size_t end = page.find("</code>", start);
  // 6 is the length of <code>.
  return page.substr(start + 6, end - start - 6);
}

TEST(Guide, RowsForEachKindOfMask) {
  struct Case {
    uint32_t mask;
    std::vector<std::pair<int, bool>> rows;  // row, detected
    std::string command;
  };
  const std::string base = "winget install --accept-package-agreements --accept-source-agreements";
  std::vector<std::pair<int, bool>> all_popular;
  // With a zero mask, all 14 table rows are listed as popular.
  for (int r = 0; r < 14; ++r) all_popular.push_back({r, false});
  // When any bit is set, rows 0 to 5 always appear, plus each detected row in table order. The
  // command lists the detected apps' ids in that same order, so bits 5 and 6 give the same id
  // twice.
  const Case cases[] = {
      {0, all_popular, "<none>"},
      {1u << 2, {{0, false}, {1, false}, {2, true}, {3, false}, {4, false}, {5, false}}, base + " VideoLAN.VLC"},
      {1u << 13, {{0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {13, true}},
       base + " Apple.iTunes"},
      {(1u << 5) | (1u << 6), {{0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {5, true}, {6, true}},
       base + " Microsoft.Office Microsoft.Office"},
      // Bits past the table: a non-zero mask with nothing detected.
      {1u << 14, {{0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}}, "<none>"},
      {0xFFFFC000u, {{0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}}, "<none>"},
      {0xFFFFFFFFu, {{0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {5, true}, {6, true}, {7, true}, {8, true},
                     {9, true}, {10, true}, {11, true}, {12, true}, {13, true}},
       base + " Google.Chrome Mozilla.Firefox VideoLAN.VLC Zoom.Zoom TheDocumentFoundation.LibreOffice Microsoft.Office "
              "Microsoft.Office Adobe.Acrobat.Reader.64-bit Valve.Steam Spotify.Spotify 7zip.7zip 9NKSQGP7F2NH "
              "Discord.Discord Apple.iTunes"},
  };
  for (const Case& c : cases) {
    std::string page = page_for(c.mask);
    std::vector<Card> cards = cards_of(page);
    // The mask is printed in hex to show which case failed.
    ASSERT_EQ(c.rows.size(), cards.size()) << std::hex << c.mask;
    for (size_t i = 0; i < cards.size(); ++i) {
      const KnownApp& app = KNOWN_APPS[c.rows[i].first];
      EXPECT_EQ(app.label, cards[i].label);
      EXPECT_EQ(app.download_page, cards[i].href);
      EXPECT_EQ(c.rows[i].second ? GUIDE_BADGE_DETECTED : GUIDE_BADGE_POPULAR, cards[i].badge);
    }
    EXPECT_EQ(c.command, command_of(page)) << std::hex << c.mask;
    // The command heading appears exactly when a command is expected.
    EXPECT_EQ(c.command != "<none>",
              page.find("Power-User 1-Command Silent Install (Windows Terminal):") != std::string::npos);
  }
}

TEST(Guide, FixedPiecesAndOrder) {
  std::string page = page_for(1u << 2);
  EXPECT_EQ(0u, page.find("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Reinstall Your Apps "
                          "\xE2\x80\x94 Talvo New PC Lumbro</title><style>body{"));
  const std::string tail =
      "<a class=\"btn\" href=\"https://www.talvo.co.uk/cloud_desktop.php\" target=\"_blank\">Download Talvo Cloud "
      "Backup</a> <a class=\"btn\" style=\"background:#059669;margin-left:8px;\" href=\"https://www.talvo.co.uk/support\" "
      "target=\"_blank\">Need Help? Talvo Remote Support</a><p style=\"margin-top:14px;font-size:0.78rem;color:#5f6368;\">"
      "Talvo-Brackwen Limited &bull; 130 Wendlow Road, Brackwen, BK1 4WR &bull; 0161 496 0000</p></div></body></html>";
  ASSERT_GE(page.size(), tail.size());
  EXPECT_EQ(tail, page.substr(page.size() - tail.size()));
  // The grid closes before the command paragraph, which comes before the cloud card.
  size_t last_card = page.rfind("Official Download &rarr;</a></div>");
  size_t command = page.find("<p style=\"margin-top:18px;");
  size_t cloud = page.find("&#9729;&#65039;");
  // 34 is the length of the searched card ending, so the </div> right after it is the one that
  // closes the grid.
  EXPECT_EQ(last_card + 34, page.find("</div>", last_card + 34));
  EXPECT_LT(last_card, command);
  EXPECT_LT(command, cloud);
  EXPECT_NE(std::string::npos, page.find("Your complimentary 1 GB <strong>Talvo Cloud</strong>"));
}

#ifdef LUMBRO_HAVE_LIBXML2
// libxml2's HTML parser: the page must parse without a single error or
// warning, and its tree must hold the cards and links we meant.
int count_elements(xmlNode* node, const char* name, const char* cls) {
  // Counts matching elements in this node, its following siblings and all their descendants. With
  // cls null, any element of that name counts.
  int count = 0;
  for (; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0) {
      xmlChar* value = xmlGetProp(node, BAD_CAST "class");
      if (cls == nullptr || (value != nullptr && xmlStrcmp(value, BAD_CAST cls) == 0)) ++count;
      xmlFree(value);
    }
    count += count_elements(node->children, name, cls);
  }
  return count;
}

// Counts every message libxml2 reports through the generic handler, errors and warnings alike.
void count_error(void* context, const char*, ...) { ++*static_cast<int*>(context); }

TEST(Guide, ParsesAsHtml) {
  for (uint32_t mask : {0u, 1u << 2, 0xFFFFFFFFu, 1u << 20}) {
    std::string page = page_for(mask);
    int errors = 0;
    // The handler is installed only around this parse and removed right after, so no other parse
    // counts into this local.
    xmlSetGenericErrorFunc(&errors, count_error);
    htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), "guide.html", "UTF-8",
                                    HTML_PARSE_NONET);
    xmlSetGenericErrorFunc(nullptr, nullptr);
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(0, errors) << std::hex << mask;
    xmlNode* root = xmlDocGetRootElement(doc);
    int cards = static_cast<int>(cards_of(page).size());
    EXPECT_EQ(cards, count_elements(root, "div", "app"));
    // Every page has two fixed cards and, besides one button per app card, two buttons in the
    // tail.
    EXPECT_EQ(2, count_elements(root, "div", "card"));
    EXPECT_EQ(cards + 2, count_elements(root, "a", "btn"));
    // A code element appears only when some bit of the low 14 bits (0x3FFF) is set, so a mask of 1
    // << 20 alone yields none.
    EXPECT_EQ(mask != 0 && (mask & 0x3FFF) != 0 ? 1 : 0, count_elements(root, "code", nullptr));
    xmlFreeDoc(doc);
  }
}
#endif

}  // namespace

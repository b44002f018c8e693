// The reinstall guide's page, built into one bounded buffer. The labels,
// package ids and addresses come from the known-applications table and need
// no escaping.
#include "newpc/reinstall_guide.h"

#include <cstdio>
#include <cstring>

#include "oldpc/known_apps.h"

namespace {

// The fixed start of the page: the document head with its inline style, the welcome card, and the
// opening of the grid that the cards fill. It has no format slots and is appended as it stands.
constexpr const char HEAD[] =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Reinstall Your Apps \xE2\x80\x94 Talvo New PC "
    "Lumbro</title><style>"
    "body{font-family:'Segoe UI',system-ui,sans-serif;background:#f8fafd;color:#1f1f1f;max-width:820px;margin:36px "
    "auto;padding:0 20px;line-height:1.55;}"
    ".card{background:#fff;border:1px solid #dadce0;border-radius:18px;padding:28px;margin-bottom:20px;box-shadow:0 "
    "4px 18px rgba(0,0,0,0.04);}"
    "h1{margin:0 0 8px;color:#0b57d0;font-size:1.65rem;}"
    ".grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(230px,1fr));gap:12px;margin-top:16px;}"
    ".app{border:1px solid "
    "#d3e3fd;background:#f8fafd;border-radius:12px;padding:14px;display:flex;flex-direction:column;justify-content:"
    "space-between;gap:8px;}"
    ".btn{display:inline-block;background:#0b57d0;color:#fff;text-decoration:none;font-weight:700;padding:8px "
    "14px;border-radius:8px;font-size:0.86rem;text-align:center;}"
    "code{display:block;background:#1e293b;color:#f8fafc;padding:12px "
    "14px;border-radius:10px;font-size:0.84rem;overflow-x:auto;margin-top:10px;}"
    "</style></head><body><div class=\"card\"><h1>&#9989; Welcome to Your New PC!</h1><p><strong>Talvo New PC "
    "Lumbro</strong> has transferred your personal folders, browser bookmarks, and saved Wi-Fi networks. For "
    "security and stability, Windows programs are always freshly installed rather than raw-copied. Click any app "
    "below to install its latest 64-bit Windows version:</p><div class=\"grid\">";

// The three %s slots take the label, the badge and the download page, in that order. A card longer
// than GUIDE_CARD_LIMIT (767) bytes is cut by snprintf.
constexpr const char CARD_FORMAT[] =
    "<div class=\"app\"><div><strong>%s</strong><div "
    "style=\"font-size:0.76rem;color:#059669;font-weight:700;\">%s</div></div><a class=\"btn\" href=\"%s\" "
    "target=\"_blank\" rel=\"noopener\">Official Download &rarr;</a></div>";

constexpr const char GRID_END[] = "</div>";

// This block and COMMAND_END are appended only when at least one row was detected.
constexpr const char COMMAND_START[] =
    "<p style=\"margin-top:18px;font-size:0.88rem;\"><strong>Power-User 1-Command Silent Install (Windows "
    "Terminal):</strong></p><code>";
constexpr const char COMMAND_END[] = "</code>";
// The base command; each detected row's package id follows it after one space.
constexpr const char INSTALL_COMMAND[] = "winget install --accept-package-agreements --accept-source-agreements";

// The receipt lies beside the guide on the Desktop.
constexpr const char RECEIPT_LINK[] =
    "<p style=\"margin-top:14px;font-size:0.88rem;\">What was moved from your old PC, and anything that was not: "
    "<a href=\"Transfer%20Receipt%20(Talvo).html\">Transfer Receipt (Talvo).html</a></p>";

// The closing card and the end of the document. It is appended last, so the page is complete
// unless the capacity cut it.
constexpr const char TAIL[] =
    "</div><div class=\"card\"><strong>&#9729;&#65039; Keep This New PC Automatically Backed Up in the "
    "UK</strong><p style=\"margin:6px 0 14px;font-size:0.92rem;color:#444746;\">Your complimentary 1 GB "
    "<strong>Talvo Cloud</strong> vault is ready. Install the Talvo Cloud desktop app to protect your Desktop, "
    "Documents &amp; Photos automatically, or book engineer help if you need Outlook or printers "
    "configured.</p><a class=\"btn\" href="
    "\"https://www.talvo.co.uk/cloud_desktop.php\""
    " target=\"_blank\">Download Talvo Cloud Backup</a> <a class=\"btn\" "
    "style=\"background:#059669;margin-left:8px;\" href="
    "\"https://www.talvo.co.uk/support\""
    " target=\"_blank\">Need Help? Talvo Remote Support</a><p style=\"margin-top:14px;font-size:0.78rem;color:#5f6368;\">"
    "Talvo-Brackwen Limited &bull; 130 Wendlow Road, Brackwen, "
    "BK1 4WR"
    " &bull; "
    "0161 496 0000"
    "</p></div></body></html>";

// Appends within the capacity; a piece that does not fit is cut and the
// page stays terminated.
struct Page {
  // The caller's buffer, always terminated after each append.
  char* data;
  // Bytes written so far, not counting the terminator.
  size_t length;
  // The buffer size including the terminator; it must be at least 1.
  size_t capacity;
};

// room is capacity - 1 - length. With capacity 32768 and length 32760, room is 7: a 20-byte piece
// is cut to 7 bytes, the terminator lands in the last byte, and every later append adds nothing.
void append(Page* page, const char* text, size_t length) {
  size_t room = page->capacity - 1 - page->length;
  if (length > room) length = room;
  memcpy(page->data + page->length, text, length);
  page->length += length;
  page->data[page->length] = 0;
}

void append_text(Page* page, const char* text) { append(page, text, strlen(text)); }

// snprintf returns the untruncated length, so the card is measured with strlen instead of written.
// A negative result drops the card.
void append_card(Page* page, const KnownApp& app, const char* badge) {
  char card[GUIDE_CARD_LIMIT + 1];
  int written = snprintf(card, sizeof card, CARD_FORMAT, app.label, badge, app.download_page);
  if (written < 0) return;
  append(page, card, strlen(card));
}

}  // namespace

// The page is built in order: head, cards, grid end, optional command, receipt link, tail. A row
// whose bit is set gets a detected card and adds its id to the command. An unset row gets a
// popular card only when mask is 0 (every row) or the row is 0 to 5. For mask 0x40 (row 6), rows 0
// to 5 are popular, row 6 is detected, and later rows are left out.
size_t build_reinstall_guide(uint32_t mask, char out[GUIDE_PAGE_CAPACITY]) {
  Page page = {out, 0, GUIDE_PAGE_CAPACITY};
  out[0] = 0;
  append_text(&page, HEAD);
  // Holds the base command plus the ids. The base and its terminator are copied first so the
  // command is a valid string even with no ids.
  char command[512];
  size_t command_length = strlen(INSTALL_COMMAND);
  memcpy(command, INSTALL_COMMAND, command_length + 1);
  int detected = 0;
  for (int row = 0; row < KNOWN_APPS_COUNT; ++row) {
    const KnownApp& app = KNOWN_APPS[row];
    if ((mask >> row) & 1u) {
      append_card(&page, app, GUIDE_BADGE_DETECTED);
      size_t id_length = strlen(app.package_id);
      // The test counts the space, the id and the terminator: an id that would end at byte 512 or
      // later is skipped. Its card is still shown and counted as detected.
      if (command_length + 1 + id_length < sizeof command) {
        command[command_length++] = ' ';
        memcpy(command + command_length, app.package_id, id_length + 1);
        command_length += id_length;
      }
      ++detected;
    } else if (mask == 0 || row <= 5) {
      append_card(&page, app, GUIDE_BADGE_POPULAR);
    }
  }
  append_text(&page, GRID_END);
  // Even when every id was skipped for room, one detection still shows the base command alone.
  if (detected > 0) {
    append_text(&page, COMMAND_START);
    append(&page, command, command_length);
    append_text(&page, COMMAND_END);
  }
  append_text(&page, RECEIPT_LINK);
  append_text(&page, TAIL);
  return page.length;
}

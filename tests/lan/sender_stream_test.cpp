// The sender's stream, read back by the receiver's own reader: contents,
// order and sizes survive any cutting of the sends; files that shrink, fail
// or vanish; failed sends at every stage; a stop between entries; the
// acknowledgement; the progress arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/test_bytes.h"
#include "crypto/session_cipher.h"
#include "lan/lan_protocol.h"
#include "lan/not_sent_record.h"
#include "lan/record_reader.h"
#include "lan/sender_stream.h"

namespace {

const uint8_t KEY[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16,
                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t NONCE[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                           0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// One entry as the sender's owner sees it: its name, the bytes its file
// holds, the size that opening it reports, and how its reads behave.
struct Entry {
  std::string name;
  std::vector<uint8_t> content;
  uint64_t opened_size;
  bool missing = false;     // cannot be opened
  size_t read_piece = 0;    // most bytes one read returns (0: as asked)
  bool read_error = false;  // reads past the content fail instead of ending
  bool changed = false;     // the owner's stamp check says it changed
};

Entry file(const std::string& name, size_t size, uint32_t seed) {
  Entry entry;
  entry.name = name;
  entry.content = pattern_bytes(size, seed);
  entry.opened_size = size;
  return entry;
}

struct Owner {
  std::vector<Entry> entries;
  uint64_t stop_before = UINT64_MAX;  // should_stop answers 1 before this index
  uint64_t asked = 0;  // should_stop calls so far: the index of the next entry
  uint64_t current = 0;
  size_t position = 0;
  int opens = 0;
  int closes = 0;
  std::vector<uint64_t> progress;  // bytes_sent at every chunk
};

int64_t owner_read(void* context, uint8_t* buffer, size_t length) {
  auto* owner = static_cast<Owner*>(context);
  Entry& entry = owner->entries[owner->current];
  size_t left = entry.content.size() - owner->position;
  if (left == 0) return entry.read_error ? -1 : 0;
  size_t give = length < left ? length : left;
  if (entry.read_piece != 0 && give > entry.read_piece) give = entry.read_piece;
  memcpy(buffer, entry.content.data() + owner->position, give);
  owner->position += give;
  return static_cast<int64_t>(give);
}

int owner_open(void* context, uint64_t index, const char** name, uint32_t* name_len, uint64_t* size,
               ByteSource* data) {
  auto* owner = static_cast<Owner*>(context);
  Entry& entry = owner->entries[index];
  *name = entry.name.data();
  *name_len = static_cast<uint32_t>(entry.name.size());
  if (entry.missing) return 0;
  owner->opens += 1;
  owner->current = index;
  owner->position = 0;
  *size = entry.opened_size;
  *data = {owner_read, owner};
  return 1;
}

void owner_close(void* context) { static_cast<Owner*>(context)->closes += 1; }

int owner_changed(void* context) {
  auto* owner = static_cast<Owner*>(context);
  return owner->entries[owner->current].changed ? 1 : 0;
}

int owner_should_stop(void* context) {
  auto* owner = static_cast<Owner*>(context);
  uint64_t index = owner->asked++;
  return index >= owner->stop_before ? 1 : 0;
}

void owner_chunk_sent(void* context, uint64_t, uint64_t bytes_sent) {
  static_cast<Owner*>(context)->progress.push_back(bytes_sent);
}

struct Sent {
  SendResult result;
  uint64_t bytes_sent;
  std::vector<uint8_t> wire;
  size_t largest_write;
};

Sent send(Owner* owner, uint32_t apps_mask, size_t piece, size_t fail_after, bool with_stop = false,
          NotSentRecord* not_sent = nullptr) {
  static std::vector<uint8_t> chunk(LAN_CHUNK_SIZE);
  std::vector<uint8_t> wire(64u << 20);
  MemorySink memory = {wire.data(), wire.size(), 0, piece, fail_after, 0};
  ByteSink sink = {memory_sink_write, &memory};
  SendItems items = {owner->entries.size(), owner_open, owner_close,
                     with_stop ? owner_should_stop : nullptr, owner_chunk_sent, owner, owner_changed, not_sent};
  SessionCipher cipher;
  session_cipher_init(&cipher, KEY, NONCE);
  Sent sent;
  sent.result = lan_send_stream(&sink, &cipher, apps_mask, &items, chunk.data(), &sent.bytes_sent);
  session_cipher_wipe(&cipher);
  wire.resize(memory.length);
  sent.wire = std::move(wire);
  sent.largest_write = memory.largest_write;
  return sent;
}

struct Received {
  StreamResult result;
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> data;
};

void on_begin(void* context, const char* name, uint32_t name_len, uint64_t) {
  auto* received = static_cast<Received*>(context);
  received->names.emplace_back(name, name_len);
  received->data.emplace_back();
}

void on_data(void* context, const uint8_t* data, size_t length) {
  auto* received = static_cast<Received*>(context);
  received->data.back().insert(received->data.back().end(), data, data + length);
}

Received receive(const std::vector<uint8_t>& wire) {
  static std::vector<uint8_t> chunk(LAN_CHUNK_SIZE);
  Received received;
  MemorySource memory = {wire.data(), wire.size(), 0, 0};
  ByteSource source = {memory_source_read, &memory};
  ItemSink sink = {nullptr, on_begin, on_data, nullptr, &received, nullptr};
  SessionCipher cipher;
  session_cipher_init(&cipher, KEY, NONCE);
  CipherSource plain = {source, &cipher};
  ByteSource decrypted = {cipher_source_read, &plain};
  received.result = lan_read_stream(&decrypted, chunk.data(), &sink, nullptr);
  session_cipher_wipe(&cipher);
  return received;
}

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// Sizes around the chunk and send-piece limits, every send cut to a few
// bytes or to odd sizes: the reader gets exactly the files, meta item first.
TEST(SenderStream, RecordsRoundTripHoweverTheSendsAreCut) {
  for (size_t piece : {size_t{0}, size_t{1}, size_t{4093}, size_t{65535}}) {
    Owner owner;
    owner.entries = {file("Desktop/empty.txt", 0, 1),
                     file("Documents/one.bin", 1, 2),
                     file("Documents/chunk.bin", LAN_CHUNK_SIZE, 3),
                     file("Pictures/R\xC3\xA9sum\xC3\xA9 chunk+1.bin", LAN_CHUNK_SIZE + 1, 4),
                     file("Music/big.bin", 3 * LAN_CHUNK_SIZE + 65537, 5),
                     file(std::string(LAN_NAME_MAX, 'n'), 10, 6)};
    owner.entries[4].read_piece = 100000;  // short reads continue with the rest
    Sent sent = send(&owner, 0x2A5, piece, 0);
    ASSERT_EQ(SEND_COMPLETE, sent.result) << piece;
    EXPECT_LE(sent.largest_write, LAN_SOCKET_IO_MAX);
    Received received = receive(sent.wire);
    ASSERT_EQ(STREAM_COMPLETE, received.result) << piece;
    ASSERT_EQ(owner.entries.size() + 1, received.names.size());
    EXPECT_EQ("__meta__/installed_apps.txt", received.names[0]);
    EXPECT_EQ("apps_mask=677\n", text_of(received.data[0]));
    uint64_t total = 0;
    for (size_t i = 0; i < owner.entries.size(); ++i) {
      EXPECT_EQ(owner.entries[i].name, received.names[i + 1]);
      EXPECT_TRUE(owner.entries[i].content == received.data[i + 1]) << owner.entries[i].name;
      total += owner.entries[i].content.size();
    }
    EXPECT_EQ(total, sent.bytes_sent);
    EXPECT_EQ(owner.opens, owner.closes);
    ASSERT_FALSE(owner.progress.empty());
    EXPECT_EQ(total, owner.progress.back());
  }
}

// The data field always carries the size announced at opening.
TEST(SenderStream, MissingBytesAreSentAsZeros) {
  struct Case {
    const char* what;
    size_t content;
    uint64_t announced;
    bool read_error;
  };
  const Case cases[] = {
      {"shrank to a third", 100000, 300000, false},
      {"shrank to nothing", 0, LAN_CHUNK_SIZE + 5, false},
      {"read error after two chunks", 2 * LAN_CHUNK_SIZE + 3, 4 * LAN_CHUNK_SIZE, true},
      {"grew after the scan: opened size sent", 5000, 5000, false},
  };
  for (const Case& c : cases) {
    Owner owner;
    owner.entries = {file("Documents/a.bin", c.content, 11), file("Documents/after.txt", 7, 12)};
    owner.entries[0].opened_size = c.announced;
    owner.entries[0].read_error = c.read_error;
    Sent sent = send(&owner, 0, 0, 0);
    ASSERT_EQ(SEND_COMPLETE, sent.result) << c.what;
    Received received = receive(sent.wire);
    ASSERT_EQ(STREAM_COMPLETE, received.result) << c.what;
    ASSERT_EQ(3u, received.names.size()) << c.what;
    std::vector<uint8_t> expected = owner.entries[0].content;
    expected.resize(c.announced, 0);
    EXPECT_TRUE(expected == received.data[1]) << c.what;
    EXPECT_TRUE(owner.entries[1].content == received.data[2]) << c.what;
    EXPECT_EQ(c.announced + 7, sent.bytes_sent) << c.what;
  }
}

// An entry that cannot be opened, or whose name cannot travel, leaves no
// trace on the wire; the stream goes on with the next one.
TEST(SenderStream, UnopenableAndUnsendableEntriesAreLeftOut) {
  Owner owner;
  owner.entries = {file("Desktop/gone.txt", 50, 21), file("Desktop/kept.txt", 60, 22),
                   file(std::string(LAN_NAME_MAX + 1, 'x'), 5, 23), file("", 5, 24), file("Videos/v.bin", 70, 25)};
  owner.entries[0].missing = true;
  Sent sent = send(&owner, 1, 0, 0);
  ASSERT_EQ(SEND_COMPLETE, sent.result);
  Received received = receive(sent.wire);
  ASSERT_EQ(STREAM_COMPLETE, received.result);
  std::vector<std::string> expected = {"__meta__/installed_apps.txt", "Desktop/kept.txt", "Videos/v.bin"};
  EXPECT_EQ(expected, received.names);
  EXPECT_EQ(130u, sent.bytes_sent);
  EXPECT_EQ(owner.opens, owner.closes);
}

// Every file that did not go whole is named in the not-sent record, the
// last record before the end marker, beside the too-long names that the
// scan kept: left out ("open"), padded ("read"), changed ("changed"; it wins
// over a padded read, since a file that shrank was padded because it
// changed). The stream itself is as before: the padded files still carry
// their announced size.
TEST(SenderStream, NotSentRecordNamesEveryFileThatDidNotGoWhole) {
  Owner owner;
  owner.entries = {file("Desktop/whole.txt", 10, 51),    file("Desktop/gone.txt", 10, 52),
                   file("Documents/unreadable.bin", LAN_CHUNK_SIZE + 9, 53), file("Music/grew.mp3", 40, 54),
                   file("Videos/shrank.mp4", 100, 55),   file("__wifi__/Home.xml", 50, 56)};
  owner.entries[1].missing = true;
  owner.entries[2].content.resize(LAN_CHUNK_SIZE);
  owner.entries[2].read_error = true;
  owner.entries[3].changed = true;
  owner.entries[4].content.resize(30);
  owner.entries[4].changed = true;
  NotSentRecord record = {};
  const std::string long_name = "Documents/" + std::string(300, 'd') + "/deep Ã©.txt";
  ASSERT_EQ(1, not_sent_add(&record, NOT_SENT_LONG, long_name.data(), long_name.size()));
  Sent sent = send(&owner, 0, 7, 0, false, &record);
  ASSERT_EQ(SEND_COMPLETE, sent.result);
  Received received = receive(sent.wire);
  ASSERT_EQ(STREAM_COMPLETE, received.result);
  std::vector<std::string> names = {"__meta__/installed_apps.txt", "Desktop/whole.txt", "Documents/unreadable.bin",
                                    "Music/grew.mp3", "Videos/shrank.mp4", "__wifi__/Home.xml",
                                    "__meta__/not_sent.txt"};
  EXPECT_EQ(names, received.names);
  EXPECT_EQ(LAN_CHUNK_SIZE + 9, received.data[2].size());
  EXPECT_EQ(100u, received.data[4].size());
  EXPECT_EQ("long\t" + long_name + "\nopen\tDesktop/gone.txt\nread\tDocuments/unreadable.bin\n"
            "changed\tMusic/grew.mp3\nchanged\tVideos/shrank.mp4\n",
            text_of(received.data.back()));
  not_sent_free(&record);

  // Nothing to name: no record at all, the stream is as it always was.
  Owner fine;
  fine.entries = {file("Desktop/a.txt", 3, 57)};
  NotSentRecord empty = {};
  Sent plain = send(&fine, 0, 0, 0, false, &empty);
  Received clean = receive(plain.wire);
  ASSERT_EQ(STREAM_COMPLETE, clean.result);
  EXPECT_EQ((std::vector<std::string>{"__meta__/installed_apps.txt", "Desktop/a.txt"}), clean.names);
  not_sent_free(&empty);
}

// However many names there are, the record stays within its bound, every
// line in it is whole, and the names that did not fit are counted in a
// last "more" line: 5,000 too-long names of about 1,500 bytes (7.5 MB of
// names) give a record of at most 1 MiB + the "more" line.
TEST(NotSentRecord, StaysBoundedAndCountsWhatDidNotFit) {
  NotSentRecord record = {};
  const size_t names = 5000;
  size_t added = 0;
  for (size_t i = 0; i < names; ++i) {
    std::string name = "Documents/" + std::to_string(i) + "/" + std::string(1500, 'x');
    added += static_cast<size_t>(not_sent_add(&record, NOT_SENT_LONG, name.data(), name.size()));
  }
  size_t length = not_sent_finish(&record);
  ASSERT_LE(length, NOT_SENT_TEXT_LIMIT);
  EXPECT_EQ(names, not_sent_count(&record));  // every name is counted, listed or not
  std::string text(record.text, length);
  size_t more_at = text.rfind("more\t");
  ASSERT_NE(std::string::npos, more_at);
  EXPECT_EQ("more\t" + std::to_string(names - added) + "\n", text.substr(more_at));
  size_t lines = 0;
  for (size_t at = 0; at < more_at; at = text.find('\n', at) + 1) {
    EXPECT_EQ(0u, text.compare(at, 5, "long\t")) << at;
    ++lines;
  }
  EXPECT_EQ(added, lines);
  EXPECT_GT(added, 600u);  // the bound is used, not left empty
  not_sent_free(&record);
}

// Names that would break the line format, a reason of none and an empty
// name are counted, never written; copying a record keeps lines and count.
TEST(NotSentRecord, RefusedLinesAreCountedAndCopiesKeepEverything) {
  struct Case {
    const char* what;
    NotSentReason reason;
    std::string name;
  };
  const Case cases[] = {
      {"line feed", NOT_SENT_OPEN, "Desktop/a\nb.txt"},
      {"tab", NOT_SENT_READ, "Desktop/a\tb.txt"},
      {"empty", NOT_SENT_CHANGED, ""},
      {"no reason", NOT_SENT_NONE, "Desktop/x.txt"},
  };
  NotSentRecord record = {};
  for (const Case& c : cases) EXPECT_EQ(0, not_sent_add(&record, c.reason, c.name.data(), c.name.size())) << c.what;
  EXPECT_EQ(0u, record.length);
  EXPECT_FALSE(not_sent_empty(&record));
  ASSERT_EQ(1, not_sent_add(&record, NOT_SENT_LONG, "Music/a", 7));
  NotSentRecord copy = {};
  ASSERT_EQ(1, not_sent_add(&copy, NOT_SENT_OPEN, "Desktop/b", 9));
  not_sent_add_all(&copy, &record);
  size_t length = not_sent_finish(&copy);
  EXPECT_EQ("open\tDesktop/b\nlong\tMusic/a\nmore\t4\n", std::string(copy.text, length));
  EXPECT_EQ(6u, not_sent_count(&copy));
  not_sent_free(&copy);
  not_sent_free(&record);
  EXPECT_TRUE(not_sent_empty(&record));
}

TEST(NotSentRecord, WhatCountsAsChanged) {
  struct Case {
    const char* what;
    FileStamp scan, opened, after;
    bool changed;
  };
  const Case cases[] = {
      {"untouched", {10, 500}, {10, 500}, {10, 500}, false},
      {"grew after the scan", {10, 500}, {20, 600}, {20, 600}, true},
      {"rewritten in place after the scan", {10, 500}, {10, 600}, {10, 600}, true},
      {"shrank under the send", {10, 500}, {10, 500}, {4, 700}, true},
      {"grew under the send", {10, 500}, {10, 500}, {30, 700}, true},
      {"written under the send, same size", {10, 500}, {10, 500}, {10, 700}, true},
      {"scan time unknown, same size", {10, 0}, {10, 500}, {10, 500}, false},
      {"scan time unknown, other size", {10, 0}, {11, 500}, {11, 500}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.changed, file_stamp_changed(&c.scan, &c.opened, &c.after)) << c.what;
  EXPECT_EQ(NOT_SENT_NONE, sent_entry_reason(false, false));
  EXPECT_EQ(NOT_SENT_READ, sent_entry_reason(true, false));
  EXPECT_EQ(NOT_SENT_CHANGED, sent_entry_reason(false, true));
  EXPECT_EQ(NOT_SENT_CHANGED, sent_entry_reason(true, true));
}

TEST(SenderStream, EmptyListIsMetaAndEndMarker) {
  Owner owner;
  Sent sent = send(&owner, 0, 0, 0);
  ASSERT_EQ(SEND_COMPLETE, sent.result);
  EXPECT_EQ(LAN_RECORD_HEADER_FIXED + LAN_META_NAME_SIZE + strlen("apps_mask=0\n") + LAN_END_MARKER_SIZE,
            sent.wire.size());
  Received received = receive(sent.wire);
  ASSERT_EQ(STREAM_COMPLETE, received.result);
  ASSERT_EQ(1u, received.names.size());
  EXPECT_EQ("apps_mask=0\n", text_of(received.data[0]));
}

// A send that fails anywhere (meta item, header, data, end marker) breaks
// the connection, and every opened file is closed.
TEST(SenderStream, AFailedSendAnywhereIsABrokenConnection) {
  Owner reference;
  reference.entries = {file("Desktop/a.bin", 300000, 31), file("Desktop/b.bin", 10, 32)};
  Sent whole = send(&reference, 0, 0, 0);
  ASSERT_EQ(SEND_COMPLETE, whole.result);
  const size_t meta = LAN_RECORD_HEADER_FIXED + LAN_META_NAME_SIZE + strlen("apps_mask=0\n");
  const size_t cuts[] = {1, meta - 1, meta + 3, meta + 30, meta + 25 + 70000, whole.wire.size() - 1};
  for (size_t cut : cuts) {
    Owner owner;
    owner.entries = reference.entries;
    Sent sent = send(&owner, 0, 0, cut);
    EXPECT_EQ(SEND_BROKEN, sent.result) << cut;
    EXPECT_EQ(cut, sent.wire.size()) << cut;
    EXPECT_EQ(owner.opens, owner.closes) << cut;
    EXPECT_EQ(STREAM_BROKEN, receive(sent.wire).result) << cut;
  }
}

// A stop is looked at before each entry, never inside one: the entry under
// way goes out whole.
TEST(SenderStream, StopIsSeenBeforeTheNextEntry) {
  Owner owner;
  owner.entries = {file("Desktop/a.bin", 600000, 41), file("Desktop/b.bin", 10, 42), file("Desktop/c.bin", 10, 43)};
  owner.stop_before = 1;  // asked once the first entry has gone out
  Sent sent = send(&owner, 0, 0, 0, true);
  EXPECT_EQ(SEND_STOPPED, sent.result);
  EXPECT_EQ(600000u, sent.bytes_sent);
  Received received = receive(sent.wire);
  EXPECT_EQ(STREAM_BROKEN, received.result);  // no end marker
  ASSERT_EQ(2u, received.names.size());
  EXPECT_TRUE(owner.entries[0].content == received.data[1]);
}

// Two connections under different nonces: the same plaintext, other bytes;
// keystream block 0 covers the first 32 bytes of the meta record.
TEST(SenderStream, KeystreamStartsAtTheMetaRecord) {
  Owner owner;
  Sent sent = send(&owner, 5, 0, 0);
  uint8_t meta[LAN_META_RECORD_CAPACITY];
  size_t length = lan_meta_record_encode(5, meta);
  ASSERT_GE(sent.wire.size(), length);
  SessionCipher cipher;
  session_cipher_init(&cipher, KEY, NONCE);
  uint8_t block[32] = {};
  session_cipher_apply(&cipher, block, sizeof block);  // the keystream itself
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(meta[i] ^ block[i], sent.wire[i]) << i;
  session_cipher_wipe(&cipher);
}

TEST(SenderStream, AcknowledgementMustBeExactlyDone) {
  struct Case {
    std::string bytes;
    size_t piece;
    int expected;
  };
  const Case cases[] = {
      {"DONE", 0, 1}, {"DONE", 1, 1}, {"DONEMORE", 0, 1}, {"", 0, 0},
      {"DON", 0, 0},  {"done", 0, 0}, {"XONE", 2, 0},
  };
  for (const Case& c : cases) {
    MemorySource memory = {reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), 0, c.piece};
    ByteSource source = {memory_source_read, &memory};
    EXPECT_EQ(c.expected, lan_read_ack(&source)) << c.bytes;
  }
}

TEST(SenderProgress, PacingPositionRateAndText) {
  EXPECT_EQ(0, sender_progress_due(1399, 1000));
  EXPECT_EQ(1, sender_progress_due(1400, 1000));
  EXPECT_EQ(1, sender_progress_due(300, 0xFFFFFF00u));  // across the tick counter's wrap
  EXPECT_EQ(0, sender_progress_due(100, 0xFFFFFF00u));

  struct Position {
    uint64_t sent, total;
    uint32_t expected;
  };
  const Position positions[] = {
      {0, 0, 500},        {123456, 0, 500},     {0, 1000, 0},   {1, 1000, 1},
      {999, 1000, 999},   {1000, 1000, 999},    {5000, 1000, 999},
      {UINT64_MAX / 2, UINT64_MAX, 499},  // no overflow of sent * 1000
  };
  for (const Position& p : positions) {
    EXPECT_EQ(p.expected, sender_progress_position(p.sent, p.total)) << p.sent << "/" << p.total;
  }

  EXPECT_EQ(0.0, sender_rate(50u << 20, 100));
  EXPECT_EQ(0.0, sender_rate(50u << 20, 0));
  EXPECT_DOUBLE_EQ(10.0, sender_rate(20u << 20, 2000));

  char detail[SENDER_DETAIL_CAPACITY];
  sender_progress_detail(3, 1005, 12.345, detail);
  EXPECT_STREQ("Sent 3 / 1005 files (12.3 MB/s)...", detail);
}

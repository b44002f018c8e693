// The receiver's protocol steps and stream loop, fed from memory by a test
// sender built from the core's protocol functions, with a clock the tests
// move by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lan/receiver_core.h"
#include "test_sender.h"

namespace {

// Key and nonce are fixed, so every test sender encrypts under the same keystream the receiver
// starts from.
const uint8_t KEY[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t NONCE[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                           0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// A memory connection: reads from `incoming` in pieces, records what was
// written, and counts the clock forward on every read if asked.
struct Link {
  // The bytes the receiver will read.
  std::vector<uint8_t> incoming;
  // The next unread offset in incoming.
  size_t position = 0;
  // The largest number of bytes one read returns; 0 means no limit.
  size_t piece = 0;
  // Everything the receiver sent, such as the proof or DONE.
  std::vector<uint8_t> written;
  bool write_fails = false;
  // Set once the receiver calls its hook that switches the connection to stream timeouts.
  bool stream_timeouts = false;
  // The largest length the receiver asked for in any single read.
  size_t largest_read = 0;
  // When set, each read advances this clock by ms_per_read, including the final read that returns
  // 0.
  uint32_t* clock = nullptr;
  uint32_t ms_per_read = 0;
};

// The read returns the smallest of the request, what is left, and the piece limit. A return of 0
// means the peer closed.
int64_t link_read(void* context, uint8_t* buffer, size_t length) {
  Link* link = static_cast<Link*>(context);
  if (length > link->largest_read) link->largest_read = length;
  if (link->clock != nullptr) *link->clock += link->ms_per_read;
  size_t left = link->incoming.size() - link->position;
  if (left == 0) return 0;
  size_t give = length < left ? length : left;
  // A piece of 5 turns a 36-byte hello into eight reads, so the receiver must loop until it has a
  // whole message.
  if (link->piece != 0 && give > link->piece) give = link->piece;
  memcpy(buffer, link->incoming.data() + link->position, give);
  link->position += give;
  return static_cast<int64_t>(give);
}

int64_t link_write(void* context, const uint8_t* data, size_t length) {
  Link* link = static_cast<Link*>(context);
  // A failed write returns -1 and records nothing.
  if (link->write_fails) return -1;
  link->written.insert(link->written.end(), data, data + length);
  return static_cast<int64_t>(length);
}

void link_stream_timeouts(void* context) { static_cast<Link*>(context)->stream_timeouts = true; }

// What the item sink was told.
struct Placed {
  // Each begun item gets one entry in names, data and sizes, so index k is the k-th item, with the
  // meta record at 0.
  std::vector<std::string> names;
  std::vector<std::string> data;
  std::vector<uint64_t> sizes;
  int ends = 0;
  // The stream reads this counter through files_received; placed_end is what moves it.
  uint32_t files = 0;
};

void placed_begin(void* context, const char* name, uint32_t name_len, uint64_t size) {
  Placed* p = static_cast<Placed*>(context);
  p->names.emplace_back(name, name_len);
  // A fresh data slot is opened here, so placed_data always appends to the item most recently
  // begun.
  p->data.emplace_back();
  p->sizes.push_back(size);
}
void placed_data(void* context, const uint8_t* data, size_t length) {
  Placed* p = static_cast<Placed*>(context);
  p->data.back().append(reinterpret_cast<const char*>(data), length);
}
void placed_end(void* context) {
  Placed* p = static_cast<Placed*>(context);
  ++p->ends;
  ++p->files;
}

struct Events {
  // The clock starts at 1000, so spacing between events is measured from a non-zero base.
  uint32_t clock = 1000;
  std::vector<uint32_t> progress_ticks;
  std::vector<uint32_t> positions;
  std::vector<uint32_t> file_numbers;
  std::vector<double> rates;
  std::vector<uint32_t> report_ticks;
  int report_answer = 1;
  uint32_t report_takes_ms = 0;
  // -1 never stops. Otherwise stop is answered yes from check number stop_after_checks on; with 2,
  // checks 0 and 1 say no and check 2 says yes.
  int stop_after_checks = -1;
  int checks = 0;
};

uint32_t events_now(void* context) { return static_cast<Events*>(context)->clock; }
int events_stop(void* context) {
  Events* e = static_cast<Events*>(context);
  return e->stop_after_checks >= 0 && e->checks++ >= e->stop_after_checks;
}
void events_progress(void* context, uint32_t position, uint32_t file_number, double rate) {
  Events* e = static_cast<Events*>(context);
  e->progress_ticks.push_back(e->clock);
  e->positions.push_back(position);
  e->file_numbers.push_back(file_number);
  e->rates.push_back(rate);
}
int events_report(void* context, uint64_t) {
  Events* e = static_cast<Events*>(context);
  e->report_ticks.push_back(e->clock);
  // A slow report is modelled by moving the clock forward while the report runs.
  e->clock += e->report_takes_ms;
  return e->report_answer;
}

struct StreamRun {
  Link link;
  Placed placed;
  Events events;
  StreamResult result = STREAM_BROKEN;
  uint64_t bytes_received = 0;
};

void run_stream(StreamRun* run, uint64_t old_pc_total) {
  // The same Link serves as read side, write side and timeout-hook context.
  ReceiverIo io = {{link_read, &run->link}, {link_write, &run->link}, link_stream_timeouts, &run->link};
  SessionCipher cipher;
  session_cipher_init(&cipher, KEY, NONCE);
  // The chunk buffer belongs to the caller. The stream only borrows it for the length of the run.
  std::vector<uint8_t> chunk(LAN_CHUNK_SIZE);
  // Reads move the very clock that events_now reports, so pacing follows the data as it arrives.
  run->link.clock = &run->events.clock;
  ReceiverStream stream = {};
  stream.io = &io;
  stream.cipher = &cipher;
  stream.chunk = chunk.data();
  // The sink's stop query is left null; stopping in these tests goes through hooks.stop.
  stream.items = {nullptr, placed_begin, placed_data, placed_end, &run->placed};
  stream.files_received = &run->placed.files;
  stream.hooks = {events_now, events_stop, events_progress, events_report, &run->events};
  stream.old_pc_total = old_pc_total;
  // Start comes before run, so the stream's timers begin at the current clock.
  receiver_stream_start(&stream);
  run->result = receiver_run_stream(&stream);
  run->bytes_received = stream.bytes_received;
  session_cipher_wipe(&cipher);
}

std::string pattern(size_t size, char seed) {
  std::string data(size, '\0');
  // The i >> 9 term grows by one every 512 bytes, so the data does not repeat with a 256-byte
  // period. Byte 0 is seed, byte 512 is seed + 3585, which is seed + 1 mod 256.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 7 + (i >> 9));
  return data;
}

TEST(ReceiverHandshake, ProofThenHello) {
  uint8_t expected_proof[32];
  lan_pairing_proof(KEY, expected_proof);
  struct Case {
    const char* what;
    std::vector<uint8_t> hello;
    bool write_fails;
    HandshakeResult result;
  };
  // The good hello announces a total of 123456789, which must come back through the handshake.
  std::vector<uint8_t> good = build_test_hello(NONCE, 123456789);
  std::vector<uint8_t> eighth = good;
  // Byte 7 is the zero that follows the magic text.
  eighth[7] = 1;
  std::vector<uint8_t> magic = good;
  magic[0] = 'X';
  // The hello minus its last byte, then end of input.
  std::vector<uint8_t> short_reply(good.begin(), good.end() - 1);
  const Case cases[] = {
      {"good", good, false, HANDSHAKE_OK},
      {"non-zero eighth byte", eighth, false, HANDSHAKE_REJECTED},
      {"other magic", magic, false, HANDSHAKE_REJECTED},
      {"35 bytes then closed", short_reply, false, HANDSHAKE_REJECTED},
      {"nothing", {}, false, HANDSHAKE_REJECTED},
      {"proof cannot be sent", good, true, HANDSHAKE_SEND_FAILED},
  };
  for (const Case& c : cases) {
    Link link;
    link.incoming = c.hello;
    // Five bytes per read, so the hello has to be reassembled.
    link.piece = 5;
    link.write_fails = c.write_fails;
    ReceiverIo io = {{link_read, &link}, {link_write, &link}, link_stream_timeouts, &link};
    uint8_t nonce[16] = {};
    uint64_t total = 0;
    EXPECT_EQ(c.result, receiver_handshake(&io, KEY, nonce, &total)) << c.what;
    // Every case that can write expects the 32-byte proof. The proof therefore goes out before the
    // hello is read, whether or not the hello is accepted.
    if (!c.write_fails) {
      ASSERT_EQ(32u, link.written.size()) << c.what;
      EXPECT_EQ(0, memcmp(expected_proof, link.written.data(), 32)) << c.what;
    }
    // Stream timeouts are switched on only after a successful handshake.
    EXPECT_EQ(c.result == HANDSHAKE_OK, link.stream_timeouts) << c.what;
    if (c.result == HANDSHAKE_OK) {
      EXPECT_EQ(0, memcmp(NONCE, nonce, 16));
      EXPECT_EQ(123456789u, total);
    }
  }
}

TEST(ReceiverStream, WholeStreamInEveryPieceSize) {
  // The items cover an empty file, a name of exactly LAN_NAME_MAX bytes, data that ends 1000 bytes
  // into a third chunk, and data of exactly one chunk.
  const std::vector<TestItem> items = {
      {"Documents/a.txt", "hello"},
      {"Desktop/empty", ""},
      {std::string(LAN_NAME_MAX, 'n'), "name of exactly 2048 bytes"},
      {"Pictures/big.bin", pattern(LAN_CHUNK_SIZE * 2 + 1000, 'p')},
      {"Music/exact", pattern(LAN_CHUNK_SIZE, 'm')},
  };
  TestStream stream = build_test_stream(KEY, NONCE, 37, items);
  // Piece sizes run from no limit to single bytes and straddle 65536, so reads end inside every
  // field.
  for (size_t piece : {0, 1, 7, 65535, 65536, 100000}) {
    StreamRun run;
    run.link.incoming = stream.wire;
    run.link.piece = piece;
    run_stream(&run, 0);
    ASSERT_EQ(STREAM_COMPLETE, run.result) << piece;
    EXPECT_EQ(std::vector<uint8_t>({'D', 'O', 'N', 'E'}), run.link.written) << "DONE goes out in the clear";
    // One more than the items: the meta record comes first.
    ASSERT_EQ(items.size() + 1, run.placed.names.size());
    EXPECT_EQ("__meta__/installed_apps.txt", run.placed.names[0]);
    EXPECT_EQ("apps_mask=37\n", run.placed.data[0]);
    // bytes_received counts the meta text as well as file data.
    uint64_t total = run.placed.data[0].size();
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].name, run.placed.names[i + 1]);
      EXPECT_EQ(items[i].data.size(), run.placed.sizes[i + 1]);
      EXPECT_TRUE(items[i].data == run.placed.data[i + 1]) << items[i].name.substr(0, 20);
      total += items[i].data.size();
    }
    EXPECT_EQ(static_cast<int>(items.size() + 1), run.placed.ends);
    EXPECT_EQ(total, run.bytes_received);
    // Even with no piece limit, the receiver never asks for more than LAN_SOCKET_IO_MAX in one
    // read.
    EXPECT_LE(run.link.largest_read, LAN_SOCKET_IO_MAX);
  }
}

TEST(ReceiverStream, EmptyStreamCompletesAtOnce) {
  TestStream stream = build_test_stream(KEY, NONCE, 0, {}, false);
  StreamRun run;
  run.link.incoming = stream.wire;
  // The announced total is 100, but nothing arrives; the stream still completes and acknowledges.
  run_stream(&run, 100);
  EXPECT_EQ(STREAM_COMPLETE, run.result);
  EXPECT_EQ(0u, run.bytes_received);
  // The only thing written is the 4-byte DONE.
  EXPECT_EQ(4u, run.link.written.size());
  EXPECT_TRUE(run.events.progress_ticks.empty());
}

TEST(ReceiverStream, NameOf2049BytesBreaksTheStream) {
  // The second name is one byte over LAN_NAME_MAX.
  TestStream stream = build_test_stream(KEY, NONCE, 0, {{"Desktop/a", "x"}, {std::string(2049, 'n'), "y"}});
  StreamRun run;
  run.link.incoming = stream.wire;
  run_stream(&run, 0);
  EXPECT_EQ(STREAM_BROKEN, run.result);
  // The meta record and Desktop/a are placed. The record with the oversized name is never begun.
  EXPECT_EQ(2u, run.placed.names.size());
  EXPECT_TRUE(run.link.written.empty()) << "no DONE after a broken stream";
}

// Cut the stream at every interesting point: each cut breaks it, nothing is
// acknowledged, and an item cut inside its data is still ended.
TEST(ReceiverStream, CutsAnywhereBreakTheStream) {
  const std::vector<TestItem> items = {
      {"Documents/small.txt", "small file"},
      {"Pictures/large.bin", pattern(LAN_CHUNK_SIZE + 5000, 'L')},
  };
  TestStream stream = build_test_stream(KEY, NONCE, 5, items);
  std::vector<size_t> cuts;
  // For every record, cuts land at offsets 0 to 15: inside its 4-byte length and the start of its
  // name.
  for (size_t r = 0; r < stream.record_starts.size(); ++r) {
    size_t start = stream.record_starts[r];
    for (size_t d : {0, 1, 3, 4, 5, 9, 15}) cuts.push_back(start + d);  // inside the length and the name
  }
  for (size_t r = 0; r < stream.data_starts.size(); ++r) {
    size_t data = stream.data_starts[r];
    // Offsets 8, 5 and 1 before the data fall inside the 8-byte size field.
    for (size_t d : {8, 5, 1}) cuts.push_back(data - d);  // inside the size
    cuts.push_back(data + 1);                             // inside the data
  }
  // Index 2 is the large file, after the meta record and the small file.
  cuts.push_back(stream.data_starts[2] + LAN_CHUNK_SIZE);      // at a chunk boundary of the large file
  cuts.push_back(stream.data_starts[2] + LAN_CHUNK_SIZE + 1);  // inside its second chunk
  cuts.push_back(stream.wire.size() - 1);                      // inside the end marker
  for (size_t cut : cuts) {
    // Any cut that would reach past the end of the stream is skipped.
    if (cut >= stream.wire.size()) continue;
    StreamRun run;
    run.link.incoming.assign(stream.wire.begin(), stream.wire.begin() + cut);
    run_stream(&run, 0);
    EXPECT_EQ(STREAM_BROKEN, run.result) << cut;
    EXPECT_TRUE(run.link.written.empty()) << cut;
    // An item begun before the cut still gets its end call, so begins and ends always pair up.
    EXPECT_EQ(static_cast<int>(run.placed.names.size()), run.placed.ends) << "every begun item is ended, cut " << cut;
  }
}

TEST(ReceiverStream, StopIsSeenBeforeAnItemAndNothingIsSent) {
  TestStream stream = build_test_stream(KEY, NONCE, 5, {{"Desktop/a", "1"}, {"Desktop/b", "2"}});
  StreamRun run;
  run.link.incoming = stream.wire;
  // Checks 0 and 1 let meta and a through; check 2 stops before b.
  run.events.stop_after_checks = 2;  // meta and a, then stop
  run_stream(&run, 0);
  EXPECT_EQ(STREAM_STOPPED, run.result);
  EXPECT_EQ(2u, run.placed.names.size());
  EXPECT_TRUE(run.link.written.empty());
}

TEST(ReceiverProgress, PositionAndRate) {
  // With a total of 0 the bar sits at 500, the middle of a 0 to 999 scale.
  EXPECT_EQ(500u, receiver_progress_position(0, 0));
  EXPECT_EQ(500u, receiver_progress_position(123456789, 0));
  EXPECT_EQ(0u, receiver_progress_position(0, 1000));
  EXPECT_EQ(1u, receiver_progress_position(1, 1000));
  // The position is received * 1000 / total: 5 * 1000 / 10 = 500.
  EXPECT_EQ(500u, receiver_progress_position(5, 10));
  EXPECT_EQ(999u, receiver_progress_position(999999, 1000000));
  // Reaching the total still shows 999, never 1000.
  EXPECT_EQ(999u, receiver_progress_position(1000000, 1000000));
  // UINT64_MAX * 1000 would overflow 64 bits; the result is still capped at 999.
  EXPECT_EQ(999u, receiver_progress_position(UINT64_MAX, 3));
  // UINT64_MAX / 2 is just under half of UINT64_MAX, so the result rounds down to 499.
  EXPECT_EQ(499u, receiver_progress_position(UINT64_MAX / 2, UINT64_MAX));
  // Within 100 ms the rate is 0. From 101 ms on it is MiB per second: 1 MiB / 0.101 s, and 4 MiB /
  // 2 s = 2.0.
  EXPECT_EQ(0.0, receiver_rate(1 << 20, 100));
  EXPECT_NEAR(1.0 / 0.101, receiver_rate(1 << 20, 101), 1e-9);
  EXPECT_DOUBLE_EQ(2.0, receiver_rate(4u << 20, 2000));
}

// Twenty chunks arriving 100 ms apart (the clock moves on every read).
TEST(ReceiverProgress, PacedByTheTickCount) {
  std::vector<TestItem> items;
  for (int i = 0; i < 20; ++i) items.push_back({"Desktop/f" + std::to_string(i), pattern(1000, 'a' + i)});
  TestStream stream = build_test_stream(KEY, NONCE, 0, items, false);

  StreamRun run;
  run.link.incoming = stream.wire;
  // Each read advances the clock by 25 ms. Four reads per record puts each record 100 ms after the
  // previous one.
  run.link.ms_per_read = 25;  // four reads per item (length, name, size, data): 100 ms an item
  run_stream(&run, 0);
  ASSERT_EQ(STREAM_COMPLETE, run.result);
  // Start at 1000; chunk k's data arrives at 1000 + 100 (k + 1); updates need
  // more than 349 ms since the last one.
  ASSERT_FALSE(run.events.progress_ticks.empty());
  // Updates are spaced by more than 349 ms, with the stream start as the first reference.
  EXPECT_GT(run.events.progress_ticks[0] - 1000, 349u);
  for (size_t i = 1; i < run.events.progress_ticks.size(); ++i) {
    EXPECT_GT(run.events.progress_ticks[i] - run.events.progress_ticks[i - 1], 349u);
    // Records come every 100 ms, so an update is due at the first record past 349 ms; no gap
    // exceeds 400.
    EXPECT_LE(run.events.progress_ticks[i] - run.events.progress_ticks[i - 1], 400u);
  }
  for (uint32_t position : run.events.positions) EXPECT_EQ(500u, position) << "no total: the middle of the bar";
  // The file number is the one arriving: files already ended + 1.
  EXPECT_EQ(4u, run.events.file_numbers[0]);
  // Reports need more than 3999 ms; 20 items take 2000 ms: none.
  EXPECT_TRUE(run.events.report_ticks.empty());
}

TEST(ReceiverProgress, CappedAt999WhenMoreArrivesThanAnnounced) {
  std::vector<TestItem> items;
  for (int i = 0; i < 10; ++i) items.push_back({"Desktop/f" + std::to_string(i), pattern(1000, 'a')});
  TestStream stream = build_test_stream(KEY, NONCE, 0, items, false);
  StreamRun run;
  run.link.incoming = stream.wire;
  run.link.ms_per_read = 100;
  // The announced total is 2500, but far more than that arrives.
  run_stream(&run, 2500);
  ASSERT_FALSE(run.events.positions.empty());
  // The first update is still below the cap. Once received passes the total, the position stays at
  // 999.
  EXPECT_LT(run.events.positions.front(), 999u);
  EXPECT_EQ(999u, run.events.positions.back());
  for (uint32_t position : run.events.positions) EXPECT_LE(position, 999u);
}

TEST(ReceiverProgress, NothingWithinTheFirst349Ms) {
  TestStream stream = build_test_stream(KEY, NONCE, 0, {{"Desktop/a", pattern(LAN_CHUNK_SIZE * 3, 'q')}}, false);
  StreamRun run;
  run.link.incoming = stream.wire;
  run.link.ms_per_read = 1;  // 3 chunks of 4 reads each, a few ms in all
  // The whole 3-chunk item arrives in a few milliseconds, well inside the 349 ms before a first
  // update.
  run_stream(&run, 10);
  EXPECT_EQ(STREAM_COMPLETE, run.result);
  EXPECT_TRUE(run.events.progress_ticks.empty());
}

TEST(ReceiverReports, EveryFourSecondsUntilOneGoesUnanswered) {
  std::vector<TestItem> items;
  // Sixty one-byte items at four reads each, 250 ms a read: one item a second, about a minute in
  // all.
  for (int i = 0; i < 60; ++i) items.push_back({"Desktop/f" + std::to_string(i), "x"});
  TestStream stream = build_test_stream(KEY, NONCE, 0, items, false);
  {
    StreamRun run;
    run.link.incoming = stream.wire;
    run.link.ms_per_read = 250;  // one item a second
    // Each report moves the clock 300 ms, so report spacing can be measured from when the report
    // returned.
    run.events.report_takes_ms = 300;
    run_stream(&run, 100);
    // Roughly a minute with a report every four-plus seconds gives at least ten reports.
    ASSERT_GE(run.events.report_ticks.size(), 10u);
    for (size_t i = 1; i < run.events.report_ticks.size(); ++i) {
      // The next report counts from when the last one returned.
      uint32_t since_return = run.events.report_ticks[i] - (run.events.report_ticks[i - 1] + 300);
      EXPECT_GT(since_return, 3999u);
      // Items are one second apart, so the first one past 3999 ms comes within 5000 ms.
      EXPECT_LE(since_return, 5000u);
    }
  }
  {
    // A broker that never answers: one report, then none for the session.
    StreamRun run;
    run.link.incoming = stream.wire;
    run.link.ms_per_read = 250;
    // A report that answers 0 and takes 20 seconds turns off reporting for the rest of the stream.
    run.events.report_answer = 0;
    run.events.report_takes_ms = 20000;
    run_stream(&run, 100);
    EXPECT_EQ(STREAM_COMPLETE, run.result);
    EXPECT_EQ(1u, run.events.report_ticks.size());
    // The stream went on being shown after the silent report.
    ASSERT_FALSE(run.events.progress_ticks.empty());
    // Progress updates keep coming after the clock jumps past the silent report.
    EXPECT_GT(run.events.progress_ticks.back(), run.events.report_ticks[0] + 20000);
  }
}

}  // namespace

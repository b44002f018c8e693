// Throughput of the LAN transfer over loopback TCP, against plain copies of
// the same bytes, all in one run. Each transfer runs a sending thread and a
// receiving thread in this process, joined by one loopback connection with
// no socket options set on either end.
//
// The product paths run the product's own code. The second protocol (v2,
// bench/posix_v2_session): v2_old_pc_serve over the source files and
// v2_new_pc_receive (handshake, AES-256-GCM frames from OpenSSL where the
// exe has CNG, DONE) into an item seam. The first protocol (v1,
// bench/posix_session): the sender is lan_send_stream (meta record, one record per file with its data
// in 262,144-byte chunks read from the source files, the end marker, all
// through the session cipher, 64 KiB socket calls) after the proof check
// and hello reply; the receiver is receiver_handshake and
// receiver_run_stream (record reader, decryption, progress and report
// pacing) handing every chunk to an item sink. The sink is either the
// product's placement (src/newpc/placement.cpp, the code the exe runs) on
// POSIX files through its file interface (the name rules, the duplicate
// rule's look-ups and compare-while-receiving, parent folders, a hidden
// temporary file written chunk by chunk, the move to the final name without
// replacing), or a sink that drops every chunk.
//
// The plain copies move the same files with a bare header per file (name
// length, name, size) and no encryption: the sender reads 64 KiB and sends
// it, the receiver receives up to 64 KiB and either drops it or writes it
// into the same final path that placement writes (creating the folders
// only when the file cannot be created).
//
// Rows (MB = 10^6 bytes of file data per second; the median of --repeat
// runs). The machine may be shared and its disk is: the rows that are
// compared run back to back in every repetition (in alternating order), and
// every run writes into a new folder after the previous run's files have
// been removed and sync() has put the disk at rest. Each ratio is the
// median over the repetitions of the ratio within one repetition's rows,
// with its min..max:
//   v2 / plain copy, writing files             -> ratio files
//   v1 / plain copy, writing files             -> ratio files-v1
//   v2 / plain copy, discarding                -> ratio discard
//   v2, 10,000 files of 4 KiB / one file of the same total
//                                              -> ratio small-files
//   v2, the same file already there / writing it
//                                              -> ratio already-there
// plus, for reference, the plain copy of the small files and of their one
// file. Over a destination that already holds the large file the duplicate
// rule compares it and, the file being large, writes it to a temporary
// file alongside, deleted at the end.
//
//   transfer_bench [--mb N] [--small N] [--repeat N] [--dir FOLDER] [--only ROW]
//
// --only runs one row (counted from 0) and prints no ratios: for profiling.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/keystream.h"
#include "crypto/session_cipher.h"
#include "lan/lan_protocol.h"
#include "lan/receiver_core.h"
#include "lan/sender_stream.h"
#include "newpc/placement_files_posix.h"
#include "posix_session.h"
#include "posix_v2_session.h"

namespace {

constexpr size_t SMALL_FILE_SIZE = 4096;
constexpr uint32_t BENCH_APPS_MASK = 5;
constexpr uint8_t BENCH_KEY[LAN_KEY_SIZE] = {0x3c, 0x11, 0x9e, 0x42, 0x07, 0xd5, 0x6a, 0xb8, 0x21, 0xf0, 0x5d,
                                             0x93, 0x48, 0xc7, 0x0e, 0x7b, 0xa4, 0x36, 0xe9, 0x52, 0x1f, 0x8d,
                                             0x60, 0xbb, 0x05, 0xce, 0x74, 0x2a, 0x99, 0x13, 0xf6, 0x81};

struct Entry {
  std::string source;  // file to read
  std::string name;    // wire name, e.g. "Documents/bench/large.bin"
  uint64_t size;
};

struct DataSet {
  const char* label;
  std::vector<Entry> entries;
  uint64_t bytes;
};

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds used so far by the calling thread.
double thread_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time of the two ends of one transfer.
struct CpuUse {
  double sender;
  double receiver;
};

void die(const char* what) {
  fprintf(stderr, "transfer_bench: %s: %s\n", what, strerror(errno));
  exit(1);
}

void make_folders(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

// Pseudo-random bytes, so that nothing downstream sees runs of zeros.
void write_file(const std::string& path, uint64_t size, uint64_t seed) {
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0 && errno == ENOENT) {
    make_folders(path);
    file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (file < 0) die(path.c_str());
  // At most 1 MiB at a time, and no more than the file needs: the small
  // files would otherwise cost a whole block each.
  std::vector<uint64_t> block(std::min<uint64_t>(1 << 17, (size + 7) / 8 + 1));
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  uint64_t left = size;
  while (left > 0) {
    for (uint64_t& word : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    size_t piece = left < block.size() * 8 ? static_cast<size_t>(left) : block.size() * 8;
    if (write(file, block.data(), piece) != static_cast<ssize_t>(piece)) die("write");
    left -= piece;
  }
  close(file);
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
void remove_tree(const std::string& path) { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

bool files_equal(const std::string& a, const std::string& b) {
  int fa = open(a.c_str(), O_RDONLY);
  int fb = open(b.c_str(), O_RDONLY);
  bool equal = fa >= 0 && fb >= 0;
  std::vector<uint8_t> ba(1 << 20), bb(1 << 20);
  while (equal) {
    ssize_t ga = read(fa, ba.data(), ba.size());
    ssize_t gb = read(fb, bb.data(), bb.size());
    if (ga != gb || ga < 0) equal = false;
    else if (ga == 0) break;
    else if (memcmp(ba.data(), bb.data(), static_cast<size_t>(ga)) != 0) equal = false;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return equal;
}

// --- sockets -----------------------------------------------------------

int listen_loopback(uint16_t* port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) die("socket");
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("bind");
  if (listen(s, 4) != 0) die("listen");
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return s;
}

int connect_loopback(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) die("socket");
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("connect");
  return s;
}

// --- the product's sender ------------------------------------------------

// The product's old PC: serves one connection over the second protocol
// when `v2`, else the first.
void product_sender(int listener, const DataSet* set, bool v2, bool* ok, double* cpu) {
  double cpu_start = thread_cpu_seconds();
  int s = accept(listener, nullptr, nullptr);
  if (s < 0) die("accept");
  std::vector<PosixSendEntry> entries;
  for (const Entry& entry : set->entries) entries.push_back({entry.source.c_str(), entry.name.c_str()});
  uint64_t bytes_sent = 0;
  if (v2) {
    char meta[LAN_META_TEXT_CAPACITY];
    uint64_t meta_bytes = lan_meta_text(BENCH_APPS_MASK, meta);
    *ok = posix_v2_serve(s, BENCH_KEY, entries.data(), static_cast<uint32_t>(entries.size()), set->bytes,
                         BENCH_APPS_MASK, &bytes_sent) &&
          bytes_sent == set->bytes + meta_bytes;
  } else {
    PosixSendFiles files = {};
    files.entries = entries.data();
    files.count = entries.size();
    SendItems items = posix_send_items(&files);
    uint8_t nonce[LAN_NONCE_SIZE];
    for (size_t i = 0; i < sizeof nonce; ++i) nonce[i] = static_cast<uint8_t>(i * 37 + 11);
    *ok = posix_serve_session(s, BENCH_KEY, nonce, set->bytes, BENCH_APPS_MASK, &items, &bytes_sent) &&
          bytes_sent == set->bytes;
  }
  close(s);
  *cpu = thread_cpu_seconds() - cpu_start;
}

// --- the product's receiver ----------------------------------------------

// Runs one transfer through the product's code, over the second protocol
// when `v2`, else the first. `destination` empty: the data is dropped.
// Returns the seconds taken, or a negative value when the transfer did not
// complete as it should.
double run_product(const DataSet& set, const std::string& destination, bool v2, CpuUse* cpu) {
  uint16_t port = 0;
  int listener = listen_loopback(&port);
  bool sender_ok = false;
  double start = now_seconds();
  double cpu_start = thread_cpu_seconds();
  std::thread sender(product_sender, listener, &set, v2, &sender_ok, &cpu->sender);

  int s = connect_loopback(port);
  PlacementContext* placement = nullptr;
  ItemSink drop = {};
  const ItemSink* items = &drop;
  ItemSink placing = {};
  if (!destination.empty()) {
    placement = static_cast<PlacementContext*>(malloc(sizeof(PlacementContext)));
    if (placement == nullptr || !placement_posix_init(placement, destination.c_str())) die("placement");
    placing = placement_item_sink(placement);
    items = &placing;
  }
  uint64_t received = 0;
  bool complete = false;
  if (v2) {
    complete = posix_v2_receive(s, BENCH_KEY, placement, &received);
  } else {
    complete = posix_receive_session(s, BENCH_KEY, items, placement != nullptr ? &placement->files_received : nullptr,
                                     &received) == STREAM_COMPLETE;
  }
  char meta[LAN_META_TEXT_CAPACITY];
  uint64_t meta_bytes = lan_meta_text(BENCH_APPS_MASK, meta);
  bool ok = complete && received == set.bytes + meta_bytes;
  uint32_t placed = 0;
  if (placement != nullptr) {
    placed = placement->files_received;
    placement_release(placement);
    free(placement);
  }
  close(s);
  cpu->receiver = thread_cpu_seconds() - cpu_start;
  sender.join();
  double seconds = now_seconds() - start;
  close(listener);
  if (!destination.empty() && placed != set.entries.size()) ok = false;
  return ok && sender_ok ? seconds : -1.0;
}

// --- the plain copy --------------------------------------------------------

bool send_all(int s, const uint8_t* data, size_t length) {
  while (length > 0) {
    size_t piece = length > LAN_SOCKET_IO_MAX ? LAN_SOCKET_IO_MAX : length;
    ssize_t sent = send(s, data, piece, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

bool recv_exact(int s, uint8_t* data, size_t length) {
  while (length > 0) {
    size_t piece = length > LAN_SOCKET_IO_MAX ? LAN_SOCKET_IO_MAX : length;
    ssize_t got = recv(s, data, piece, 0);
    if (got <= 0) return false;
    data += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

void plain_sender(int listener, const DataSet* set, bool* ok, double* cpu) {
  double cpu_start = thread_cpu_seconds();
  int s = accept(listener, nullptr, nullptr);
  if (s < 0) die("accept");
  std::vector<uint8_t> buffer(LAN_SOCKET_IO_MAX);
  *ok = true;
  for (const Entry& entry : set->entries) {
    int file = open(entry.source.c_str(), O_RDONLY);
    struct stat info;
    if (file < 0 || fstat(file, &info) != 0) {
      *ok = false;
      break;
    }
    uint8_t header[LAN_RECORD_HEADER_FIXED + 4096];
    size_t length = lan_record_header_encode(entry.name.c_str(), static_cast<uint32_t>(entry.name.size()),
                                             static_cast<uint64_t>(info.st_size), header, sizeof header);
    bool sent = length != 0 && send_all(s, header, length);
    for (uint64_t left = static_cast<uint64_t>(info.st_size); sent && left > 0;) {
      size_t want = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
      ssize_t got = read(file, buffer.data(), want);
      if (got <= 0) {
        sent = false;
        break;
      }
      sent = send_all(s, buffer.data(), static_cast<size_t>(got));
      left -= static_cast<uint64_t>(got);
    }
    close(file);
    if (!sent) {
      *ok = false;
      break;
    }
  }
  uint8_t end[4] = {};
  if (*ok) *ok = send_all(s, end, sizeof end);
  uint8_t ack[LAN_ACK_SIZE];
  if (*ok) *ok = recv_exact(s, ack, sizeof ack);
  close(s);
  *cpu = thread_cpu_seconds() - cpu_start;
}

// Writes into destination + "/" + name (with "/" as it comes), or drops the
// data when destination is empty.
double run_plain(const DataSet& set, const std::string& destination, CpuUse* cpu) {
  uint16_t port = 0;
  int listener = listen_loopback(&port);
  bool sender_ok = false;
  double start = now_seconds();
  double cpu_start = thread_cpu_seconds();
  std::thread sender(plain_sender, listener, &set, &sender_ok, &cpu->sender);
  int s = connect_loopback(port);
  std::vector<uint8_t> buffer(LAN_SOCKET_IO_MAX);
  bool ok = true;
  uint64_t bytes = 0;
  for (;;) {
    uint8_t field[8];
    if (!recv_exact(s, field, 4)) {
      ok = false;
      break;
    }
    uint32_t name_len = wire_load32(field);
    if (name_len == 0) break;
    char name[LAN_NAME_MAX + 1];
    if (name_len > LAN_NAME_MAX || !recv_exact(s, reinterpret_cast<uint8_t*>(name), name_len) ||
        !recv_exact(s, field, 8)) {
      ok = false;
      break;
    }
    name[name_len] = 0;
    uint64_t left = wire_load64(field);
    int file = -1;
    if (!destination.empty()) {
      std::string path = destination + "/" + name;
      file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0 && errno == ENOENT) {
        make_folders(path);
        file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
      if (file < 0) ok = false;
    }
    while (ok && left > 0) {
      size_t want = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
      ssize_t got = recv(s, buffer.data(), want, 0);
      if (got <= 0) {
        ok = false;
        break;
      }
      if (file >= 0 && write(file, buffer.data(), static_cast<size_t>(got)) != got) ok = false;
      left -= static_cast<uint64_t>(got);
      bytes += static_cast<uint64_t>(got);
    }
    if (file >= 0) close(file);
    if (!ok) break;
  }
  if (ok) ok = send_all(s, reinterpret_cast<const uint8_t*>(LAN_ACK), LAN_ACK_SIZE);
  close(s);
  cpu->receiver = thread_cpu_seconds() - cpu_start;
  sender.join();
  double seconds = now_seconds() - start;
  close(listener);
  return ok && sender_ok && bytes == set.bytes ? seconds : -1.0;
}

// --- the table -----------------------------------------------------------

enum Way { V2_FILES, V2_DROP, V2_PRESENT, V1_FILES, PLAIN_FILES, PLAIN_DROP };

struct Row {
  const char* label;
  const DataSet* set;
  Way way;
  int group;  // rows of one group run back to back in every repetition
  std::vector<double> seconds;
  std::vector<double> sender_cpu;    // seconds
  std::vector<double> receiver_cpu;  // seconds
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double rate(const Row& row, double seconds) { return static_cast<double>(row.set->bytes) / seconds / 1e6; }
double rate_of(const Row& row) { return rate(row, median(row.seconds)); }
// CPU nanoseconds per byte of file data.
double cost_of(const Row& row, const std::vector<double>& cpu) {
  return median(cpu) * 1e9 / static_cast<double>(row.set->bytes);
}

// The median over the repetitions of a's rate over b's, each taken from the
// runs of one repetition, with their least and greatest. The two rows ran
// back to back there, so a burst of load from elsewhere falls on both alike
// rather than on one of them.
struct Ratio {
  double median;
  double least;
  double most;
};

Ratio paired_ratio(const Row& a, const Row& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.seconds.size() && i < b.seconds.size(); ++i) {
    ratios.push_back(rate(a, a.seconds[i]) / rate(b, b.seconds[i]));
  }
  if (ratios.empty()) return {0, 0, 0};
  return {median(ratios), *std::min_element(ratios.begin(), ratios.end()),
          *std::max_element(ratios.begin(), ratios.end())};
}

void print_ratio(const char* name, const Ratio& r) {
  printf("ratio %s %.2f (%.2f..%.2f)\n", name, r.median, r.least, r.most);
}

// Brings the disk to rest before a timed run: the previous run's files are
// gone (removed by the caller) and sync() waits until their writes, the
// removal and the journal are on disk, so that no run pays for the one
// before it.
void settle() { sync(); }

const char* cpu_model() {
  static char model[256] = "unknown";
  FILE* f = fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return model;
  char line[512];
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strncmp(line, "model name", 10) == 0) {
      const char* colon = strchr(line, ':');
      if (colon != nullptr) {
        snprintf(model, sizeof model, "%s", colon + 2);
        model[strcspn(model, "\n")] = 0;
      }
      break;
    }
  }
  fclose(f);
  return model;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t large_mb = 256;
  unsigned small_count = 10000;
  int repeat = 5;
  int only = -1;  // for profiling: run only this row
  const char* base = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--mb") == 0) large_mb = strtoull(argv[i + 1], nullptr, 10);
    else if (strcmp(argv[i], "--small") == 0) small_count = static_cast<unsigned>(strtoul(argv[i + 1], nullptr, 10));
    else if (strcmp(argv[i], "--repeat") == 0) repeat = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--dir") == 0) base = argv[i + 1];
    else if (strcmp(argv[i], "--only") == 0) only = atoi(argv[i + 1]);
    else {
      fprintf(stderr, "usage: transfer_bench [--mb N] [--small N] [--repeat N] [--dir FOLDER] [--only ROW]\n");
      return 2;
    }
  }
  if (large_mb == 0 || small_count == 0 || repeat < 1) return 2;

  std::string root = std::string(base) + "/lumbro-transfer-XXXXXX";
  if (mkdtemp(root.data()) == nullptr) die("mkdtemp");

  DataSet large = {"large", {}, 0};
  large.entries.push_back({root + "/src/large.bin", "Documents/Bench/large video.mp4", large_mb << 20});
  DataSet small = {"small", {}, 0};
  for (unsigned i = 0; i < small_count; ++i) {
    char name[96];
    snprintf(name, sizeof name, "Documents/Bench/Notes/%02u/note-%05u.txt", i / 500, i);
    small.entries.push_back({root + "/src/" + name, name, SMALL_FILE_SIZE});
  }
  DataSet one = {"one", {}, 0};
  one.entries.push_back({root + "/src/same-total.bin", "Documents/Bench/same total.bin",
                         static_cast<uint64_t>(small_count) * SMALL_FILE_SIZE});
  for (DataSet* set : {&large, &small, &one}) {
    uint64_t seed = 1;
    for (Entry& entry : set->entries) {
      write_file(entry.source, entry.size, seed++);
      set->bytes += entry.size;
    }
  }

  // A destination that already holds the large file, for the compare row.
  std::string present = root + "/present";
  CpuUse cpu = {};
  if (run_product(large, present, true, &cpu) < 0) {
    fprintf(stderr, "transfer_bench: the product's transfer failed\n");
    return 1;
  }
  if (!files_equal(large.entries[0].source, present + "/Documents/Bench/large video.mp4")) {
    fprintf(stderr, "transfer_bench: the placed file differs from its source\n");
    return 1;
  }

  std::vector<Row> rows = {
      {"v2, placement writing files", &large, V2_FILES, 0, {}, {}, {}},
      {"plain copy, writing the same files", &large, PLAIN_FILES, 0, {}, {}, {}},
      {"v1, placement writing files", &large, V1_FILES, 0, {}, {}, {}},
      {"v2, placement discarding", &large, V2_DROP, 1, {}, {}, {}},
      {"plain copy, discarding", &large, PLAIN_DROP, 1, {}, {}, {}},
      {"v2, small files, writing", &small, V2_FILES, 2, {}, {}, {}},
      {"v2, one file of the same total", &one, V2_FILES, 2, {}, {}, {}},
      {"plain copy, small files, writing", &small, PLAIN_FILES, 3, {}, {}, {}},
      {"plain copy, one file of the same total", &one, PLAIN_FILES, 3, {}, {}, {}},
      {"v2, same file already there", &large, V2_PRESENT, 4, {}, {}, {}},
      {"v2, writing the same file (again)", &large, V2_FILES, 4, {}, {}, {}},
  };
  // Every repetition runs the groups in turn and the rows of a group back
  // to back, first in one order and in the next repetition in the other, so
  // that neither row of a pair always runs first. Every run writes into a
  // folder of its own and starts on a settled disk.
  unsigned run_number = 0;
  for (int r = 0; r < repeat; ++r) {
    for (size_t first = 0; first < rows.size();) {
      size_t end = first;
      while (end < rows.size() && rows[end].group == rows[first].group) ++end;
      for (size_t k = 0; k < end - first; ++k) {
        Row& row = rows[r % 2 == 0 ? first + k : end - 1 - k];
        if (only >= 0 && &row != &rows[static_cast<size_t>(only)]) continue;
        std::string destination = root + "/dest-" + std::to_string(++run_number);
        settle();
        double seconds = -1;
        switch (row.way) {
          case V2_FILES: seconds = run_product(*row.set, destination, true, &cpu); break;
          case V2_DROP: seconds = run_product(*row.set, "", true, &cpu); break;
          case V2_PRESENT: seconds = run_product(*row.set, present, true, &cpu); break;
          case V1_FILES: seconds = run_product(*row.set, destination, false, &cpu); break;
          case PLAIN_FILES: seconds = run_plain(*row.set, destination, &cpu); break;
          case PLAIN_DROP: seconds = run_plain(*row.set, "", &cpu); break;
        }
        if ((row.way == V2_FILES || row.way == V1_FILES || row.way == PLAIN_FILES) && r == 0) {
          const Entry& last = row.set->entries.back();
          if (!files_equal(last.source, destination + "/" + last.name)) seconds = -1;
        }
        remove_tree(destination);
        if (seconds < 0) {
          fprintf(stderr, "transfer_bench: \"%s\" failed\n", row.label);
          remove_tree(root);
          return 1;
        }
        row.seconds.push_back(seconds);
        row.sender_cpu.push_back(cpu.sender);
        row.receiver_cpu.push_back(cpu.receiver);
      }
      first = end;
    }
  }
  remove_tree(root);

  printf("CPU: %s\n", cpu_model());
  printf("keystream path: %s\n", keystream_path_name(keystream_current_path()));
  printf("large file %llu MiB; %u small files of %zu bytes (%.1f MB); median of %d runs; MB = 10^6 bytes\n\n",
         static_cast<unsigned long long>(large_mb), small_count, SMALL_FILE_SIZE,
         static_cast<double>(small.bytes) / 1e6, repeat);
  printf("%-40s %9s %15s %9s %11s %11s\n", "way", "MB/s", "min..max MB/s", "seconds", "send ns/B", "recv ns/B");
  for (const Row& row : rows) {
    if (row.seconds.empty()) continue;
    double slowest = *std::max_element(row.seconds.begin(), row.seconds.end());
    double fastest = *std::min_element(row.seconds.begin(), row.seconds.end());
    char spread[32];
    snprintf(spread, sizeof spread, "%.1f..%.1f", rate(row, slowest), rate(row, fastest));
    printf("%-40s %9.1f %15s %9.3f %11.2f %11.2f\n", row.label, rate_of(row), spread, median(row.seconds),
           cost_of(row, row.sender_cpu), cost_of(row, row.receiver_cpu));
  }
  if (only >= 0) return 0;
  printf("\nratios, median over the repetitions of each pair run back to back:\n");
  Ratio plain_small = paired_ratio(rows[7], rows[8]);
  printf("  plain copy, small files / one file: %.2f (%.2f..%.2f)\n\n", plain_small.median, plain_small.least,
         plain_small.most);
  print_ratio("files", paired_ratio(rows[0], rows[1]));
  print_ratio("files-v1", paired_ratio(rows[2], rows[1]));
  print_ratio("discard", paired_ratio(rows[3], rows[4]));
  print_ratio("small-files", paired_ratio(rows[5], rows[6]));
  print_ratio("already-there", paired_ratio(rows[9], rows[10]));
  return 0;
}

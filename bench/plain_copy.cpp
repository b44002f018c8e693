// A plain copy of a folder tree over one TCP connection, to compare the LAN
// transfer with: no encryption, no pairing, no placement rules. The sender
// reads every file under its folder and sends, per file, the name length
// (32-bit), the name (UTF-8, "/" between folders), the size (64-bit), then
// the data in 64 KiB reads and 64 KiB sends; a zero name length ends the
// stream. The receiver writes each file under its own folder in the same
// 64 KiB pieces as it receives them (making folders when a file cannot be
// created), then answers "DONE". Built for Windows (run under Wine) and
// natively, from this one file.
//
//   plain_copy send ADDRESS PORT FOLDER...   listen, serve one connection;
//                                            names start with each
//                                            folder's own name
//   plain_copy receive ADDRESS PORT FOLDER   connect, write into FOLDER
//
// Each end prints one line when it has finished:
//   plain_copy: send|receive FILES files BYTES bytes SECONDS s RATE MB/s
// (MB = 10^6 bytes; the time runs from the connection to the end of the
// stream.) Exit status 0 when every file went through whole.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every file read, every send or recv call and every write on the receiving side moves at most
// this many bytes. 65536 fits in an int, which is the type send_all, recv_exact and the receive
// loop cast each piece to.
constexpr size_t PIECE = 65536;

#ifdef _WIN32
using Socket = SOCKET;
using File = HANDLE;
// The Windows shell uses wide-path Win32 file calls and Winsock. The shared code below tests only
// against NO_FILE and NO_SOCKET, so both shells must fail with these values.
const File NO_FILE = INVALID_HANDLE_VALUE;
const Socket NO_SOCKET = INVALID_SOCKET;

// The first call asks for the length in UTF-16 units, terminator included. The buffer gets at
// least one unit, so a failed conversion (0 units) still yields an empty string. The resize drops
// the terminator: "ab" gives 3 units, then length 2.
std::wstring wide(const std::string& utf8) {
  int units = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring out(units > 0 ? units : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), units);
  out.resize(wcslen(out.c_str()));
  return out;
}

// This mirrors wide: it measures the UTF-8 length with the terminator, converts into a buffer of
// at least one byte, then trims at the first NUL.
std::string narrow(const std::wstring& text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), bytes, nullptr, nullptr);
  out.resize(strlen(out.c_str()));
  return out;
}

// Names are built with "/" everywhere else in the program. Only here are they turned into
// backslashes for the Win32 calls.
std::wstring native_path(const std::string& path) {
  std::wstring w = wide(path);
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  return w;
}

// The counter divided by its frequency gives seconds. Only differences between two calls are used:
// from the connection to the end of the stream.
double now_seconds() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// On success *size holds the file's length. On failure NO_FILE is returned and *size is left
// untouched, which is why run_send starts size at 0. A handle whose size cannot be read is closed
// rather than returned.
File open_read(const std::string& path, uint64_t* size) {
  File file = CreateFileW(native_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  LARGE_INTEGER length;
  if (file != NO_FILE && !GetFileSizeEx(file, &length)) {
    CloseHandle(file);
    return NO_FILE;
  }
  if (file != NO_FILE) *size = static_cast<uint64_t>(length.QuadPart);
  return file;
}

// CREATE_ALWAYS replaces an existing file. The call fails when a parent folder is missing, and
// create_with_folders relies on that.
File create_write(const std::string& path) {
  return CreateFileW(native_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// This also counts as success when the folder already exists. That lets create_with_folders make
// the same parent once for each file under it.
bool make_folder(const std::string& path) {
  return CreateDirectoryW(native_path(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Returns -1 on failure, otherwise the bytes read, with 0 at end of file.
int64_t file_read(File file, uint8_t* buffer, size_t length) {
  DWORD got = 0;
  if (!ReadFile(file, buffer, static_cast<DWORD>(length), &got, nullptr)) return -1;
  return got;
}

// A short write counts as failure, the same as an error.
bool file_write(File file, const uint8_t* data, size_t length) {
  DWORD written = 0;
  return WriteFile(file, data, static_cast<DWORD>(length), &written, nullptr) && written == length;
}

void file_close(File file) { CloseHandle(file); }

// Every file under `folder`, as names relative to it with "/".
void list_files(const std::string& folder, const std::string& prefix, std::vector<std::string>* names) {
  // Recurses into each directory with its name added to the prefix and skips "." and "..". A
  // folder that cannot be searched contributes nothing. Every entry that is not a directory is
  // listed.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((native_path(folder) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::string relative = prefix + narrow(name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      list_files(folder + "/" + narrow(name), relative + "/", names);
    } else {
      names->push_back(relative);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Winsock 2.2 must be started before any socket call, so main calls this first.
bool sockets_start() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
void socket_close(Socket s) { closesocket(s); }
#else
using Socket = int;
using File = int;
const File NO_FILE = -1;
const Socket NO_SOCKET = -1;

// The monotonic clock keeps changes to the wall clock out of the measured time.
double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// fstat supplies the size to announce. The sequential hint only affects readahead. A descriptor
// whose size cannot be read is closed and reported as NO_FILE.
File open_read(const std::string& path, uint64_t* size) {
  File file = open(path.c_str(), O_RDONLY);
  struct stat info;
  if (file >= 0 && fstat(file, &info) != 0) {
    close(file);
    return NO_FILE;
  }
  if (file >= 0) {
    posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
    *size = static_cast<uint64_t>(info.st_size);
  }
  return file;
}

// O_TRUNC replaces an existing file. Like the Windows version, it fails when a parent folder is
// missing.
File create_write(const std::string& path) { return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); }
bool make_folder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }
int64_t file_read(File file, uint8_t* buffer, size_t length) { return read(file, buffer, length); }
bool file_write(File file, const uint8_t* data, size_t length) {
  return write(file, data, length) == static_cast<ssize_t>(length);
}
void file_close(File file) { close(file); }

// lstat means symbolic links are neither followed nor listed. Only regular files and directories
// count, and a failed lstat just skips that entry. Names come in readdir order.
void list_files(const std::string& folder, const std::string& prefix, std::vector<std::string>* names) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    if (lstat((folder + "/" + name).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      list_files(folder + "/" + name, prefix + name + "/", names);
    } else if (S_ISREG(info.st_mode)) {
      names->push_back(prefix + name);
    }
  }
  closedir(dir);
}

bool sockets_start() { return true; }
void socket_close(Socket s) { close(s); }
#endif

// Loops until every byte is out, since send may take less than asked. A result of 0 or less (error
// or closed connection) gives false.
bool send_all(Socket s, const uint8_t* data, size_t length) {
  while (length > 0) {
    int piece = static_cast<int>(length > PIECE ? PIECE : length);
    int sent = send(s, reinterpret_cast<const char*>(data), piece, 0);
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

// recv returning 0 means the peer closed before `length` bytes arrived. That, like an error, gives
// false.
bool recv_exact(Socket s, uint8_t* data, size_t length) {
  while (length > 0) {
    int piece = static_cast<int>(length > PIECE ? PIECE : length);
    int got = recv(s, reinterpret_cast<char*>(data), piece, 0);
    if (got <= 0) return false;
    data += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

// Little-endian, low byte first: 5 becomes 05 00 00 00. get reads the same order back.
void put32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Walks from the last byte down, shifting each in: 2c 01 gives 0x012c = 300.
uint64_t get(const uint8_t* in, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

// Creates every folder above `path` under `root`, then the file.
File create_with_folders(const std::string& root, const std::string& name) {
  // The file is tried first, so a file whose folders exist costs one call. On failure each prefix
  // ending before a "/" is made: "a/b/c.txt" makes root/a, then root/a/b, then tries again. Folder
  // errors are ignored; the second attempt decides.
  File file = create_write(root + "/" + name);
  if (file != NO_FILE) return file;
  for (size_t i = name.find('/'); i != std::string::npos; i = name.find('/', i + 1)) {
    make_folder(root + "/" + name.substr(0, i));
  }
  return create_write(root + "/" + name);
}

// MB/s is bytes / seconds / 10^6, printed as 0 when seconds is 0. The flush makes the line appear
// at once when stdout is a pipe.
void report(const char* side, uint64_t files, uint64_t bytes, double seconds) {
  printf("plain_copy: %s %llu files %llu bytes %.3f s %.1f MB/s\n", side, static_cast<unsigned long long>(files),
         static_cast<unsigned long long>(bytes), seconds, seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0);
  fflush(stdout);
}

// Returns the part after the last "/", or the whole path. Because main strips trailing slashes,
// "x/Docs/" arrives as "x/Docs" and gives "Docs".
std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// names (sent on the wire) and paths (opened locally) stay parallel by index. They are built
// before listening so the file count can be printed.
int run_send(const sockaddr_in& address, const std::vector<std::string>& folders) {
  std::vector<std::string> names;
  std::vector<std::string> paths;
  for (const std::string& folder : folders) {
    std::vector<std::string> found;
    list_files(folder, "", &found);
    for (const std::string& name : found) {
      names.push_back(base_name(folder) + "/" + name);
      paths.push_back(folder + "/" + name);
    }
  }
  Socket listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  if (listener == NO_SOCKET || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4) != 0) {
    fprintf(stderr, "plain_copy: cannot listen\n");
    return 1;
  }
  // The receiver connects only once, so it must start after this line appears. The flush makes
  // sure it does appear.
  printf("plain_copy: listening, %zu files\n", names.size());
  fflush(stdout);
  Socket s = accept(listener, nullptr, nullptr);
  if (s == NO_SOCKET) return 1;
  // The clock starts once a connection is accepted, so waiting for the peer is not timed.
  double start = now_seconds();
  std::vector<uint8_t> buffer(PIECE);
  uint64_t bytes = 0, files = 0;
  bool ok = true;
  for (size_t index = 0; index < names.size(); ++index) {
    const std::string& name = names[index];
    uint64_t size = 0;
    File file = open_read(paths[index], &size);
    // A file that cannot be opened is skipped before any header is sent. The receiver never hears
    // of it, and it is not counted.
    if (file == NO_FILE) continue;
    // The header is a 4-byte name length, the name, then an 8-byte size. For "Docs/a.txt" (10
    // bytes) holding 300 bytes, that is 22 bytes: 0a 00 00 00, the name, 2c 01 00 00 00 00 00 00.
    std::vector<uint8_t> header(12 + name.size());
    put32(header.data(), static_cast<uint32_t>(name.size()));
    memcpy(header.data() + 4, name.data(), name.size());
    put64(header.data() + 4 + name.size(), size);
    ok = send_all(s, header.data(), header.size());
    // Exactly the size taken at open time is sent, which keeps the receiver's byte count in step.
    // A failed or early-ending read is filled with zeros, and a file that grew is cut at the
    // announced size.
    for (uint64_t left = size; ok && left > 0;) {
      size_t want = left < PIECE ? static_cast<size_t>(left) : PIECE;
      int64_t got = file_read(file, buffer.data(), want);
      if (got <= 0) {
        memset(buffer.data(), 0, want);  // keep the announced size
        got = static_cast<int64_t>(want);
      }
      ok = send_all(s, buffer.data(), static_cast<size_t>(got));
      left -= static_cast<uint64_t>(got);
      bytes += static_cast<uint64_t>(got);
    }
    file_close(file);
    if (!ok) break;
    ++files;
  }
  // A zero name length ends the stream. Waiting for "DONE" means a run succeeds only once the
  // receiver has written everything, and the time includes that wait.
  uint8_t end[4] = {};
  uint8_t ack[4];
  ok = ok && send_all(s, end, 4) && recv_exact(s, ack, 4) && memcmp(ack, "DONE", 4) == 0;
  double seconds = now_seconds() - start;
  socket_close(s);
  socket_close(listener);
  report("send", files, bytes, seconds);
  return ok ? 0 : 1;
}

// Connects once with no retry, so the sender must already be listening.
int run_receive(const sockaddr_in& address, const std::string& folder) {
  make_folder(folder);
  Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == NO_SOCKET || connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fprintf(stderr, "plain_copy: cannot connect\n");
    return 1;
  }
  double start = now_seconds();
  std::vector<uint8_t> buffer(PIECE);
  uint64_t bytes = 0, files = 0;
  bool ok = true;
  for (;;) {
    uint8_t field[8];
    if (!recv_exact(s, field, 4)) {
      ok = false;
      break;
    }
    // A zero length is the normal end of the stream and leaves ok true.
    uint32_t name_len = static_cast<uint32_t>(get(field, 4));
    if (name_len == 0) break;
    std::string name(name_len, '\0');
    // A name longer than 4096 bytes, one containing "..", or one starting with "/" ends the stream
    // as a failure. So does a connection that closes partway through a header.
    if (name_len > 4096 || !recv_exact(s, reinterpret_cast<uint8_t*>(name.data()), name_len) ||
        !recv_exact(s, field, 8) || name.find("..") != std::string::npos || name[0] == '/') {
      ok = false;
      break;
    }
    uint64_t left = get(field, 8);
    // The file, and any folders it needs, is created before its data is read.
    File file = create_with_folders(folder, name);
    if (file == NO_FILE) ok = false;
    while (ok && left > 0) {
      // At most the bytes left for this file are read, so the next header is never consumed. Each
      // piece is written as soon as it arrives.
      int want = static_cast<int>(left < PIECE ? left : PIECE);
      int got = recv(s, reinterpret_cast<char*>(buffer.data()), want, 0);
      if (got <= 0 || !file_write(file, buffer.data(), static_cast<size_t>(got))) {
        ok = false;
        break;
      }
      left -= static_cast<uint64_t>(got);
      bytes += static_cast<uint64_t>(got);
    }
    // When the file could not be created, ok is already false. The data loop never ran, and the
    // stream stops after this header.
    if (file != NO_FILE) file_close(file);
    if (!ok) break;
    ++files;
  }
  // The time ends at the end marker, before "DONE" is sent.
  double seconds = now_seconds() - start;
  // "DONE" goes out only when every file arrived whole. Otherwise the sender's recv_exact fails
  // and it exits 1.
  if (ok) ok = send_all(s, reinterpret_cast<const uint8_t*>("DONE"), 4);
  socket_close(s);
  report("receive", files, bytes, seconds);
  return ok ? 0 : 1;
}

}  // namespace

// send takes one or more folders (argc of 5 or more); receive takes exactly one. Each folder has
// backslashes turned into "/" and trailing slashes removed, though a lone "/" is kept.
int main(int argc, char** argv) {
  bool send_side = argc >= 5 && strcmp(argv[1], "send") == 0;
  if (!send_side && (argc != 5 || strcmp(argv[1], "receive") != 0)) {
    fprintf(stderr, "usage: plain_copy send ADDRESS PORT FOLDER... | receive ADDRESS PORT FOLDER\n");
    return 2;
  }
  if (!sockets_start()) return 1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(atoi(argv[3])));
  if (inet_pton(AF_INET, argv[2], &address.sin_addr) != 1) {
    fprintf(stderr, "plain_copy: bad address %s\n", argv[2]);
    return 2;
  }
  std::vector<std::string> folders;
  for (int i = 4; i < argc; ++i) {
    std::string folder = argv[i];
    for (char& c : folder) {
      if (c == '\\') c = '/';
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folders.push_back(folder);
  }
  return send_side ? run_send(address, folders) : run_receive(address, folders[0]);
}

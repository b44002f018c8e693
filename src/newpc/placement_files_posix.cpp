// Placement's file interface on POSIX: open, read, write, rename and mkdir
// in place of their Win32 counterparts, one call (or two) per operation.
#include "newpc/placement_files_posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/text.h"

namespace {

// Room for PLACEMENT_PATH_LIMIT units of up to three UTF-8 bytes each.
constexpr size_t POSIX_PATH_CAPACITY = PLACEMENT_PATH_CAPACITY * 3 + 1;

// Appends one code point as UTF-8; false when it does not fit.
bool put_utf8(char32_t cp, char* out, size_t capacity, size_t* at) {
  size_t need = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  if (*at + need >= capacity) return false;
  auto* b = reinterpret_cast<unsigned char*>(out + *at);
  if (need == 1) {
    b[0] = static_cast<unsigned char>(cp);
  } else {
    int shift = static_cast<int>(need - 1) * 6;
    static const unsigned char LEAD[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    b[0] = static_cast<unsigned char>(LEAD[need] | (cp >> shift));
    for (size_t i = 1; i < need; ++i) {
      shift -= 6;
      b[i] = static_cast<unsigned char>(0x80 | ((cp >> shift) & 0x3F));
    }
  }
  *at += need;
  return true;
}

int fd_of(PlacementFile file) { return static_cast<int>(file); }

ExistingKind posix_open_existing(void*, const char16_t* path, PlacementFile* file, uint64_t* size) {
  char local[POSIX_PATH_CAPACITY];
  if (!placement_posix_path(path, local, sizeof local)) return EXISTING_OTHER;
  int fd = open(local, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return EXISTING_NONE;
    return EXISTING_OTHER;  // a link, or a file that cannot be read
  }
  struct stat found;
  if (fstat(fd, &found) != 0 || !S_ISREG(found.st_mode)) {
    close(fd);
    return EXISTING_OTHER;
  }
  fcntl(fd, F_SETFL, 0);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  *file = fd;
  *size = static_cast<uint64_t>(found.st_size);
  return EXISTING_FILE;
}

int64_t posix_read(void*, PlacementFile file, uint8_t* buffer, size_t length) {
  ssize_t got;
  do {
    got = read(fd_of(file), buffer, length);
  } while (got < 0 && errno == EINTR);
  return got;
}

int posix_rewind(void*, PlacementFile file) { return lseek(fd_of(file), 0, SEEK_SET) == 0 ? 1 : 0; }

CreateResult posix_create(void*, const char16_t* path, CreateMode mode, PlacementFile* file) {
  char local[POSIX_PATH_CAPACITY];
  if (!placement_posix_path(path, local, sizeof local)) return CREATE_FAILED;
  // The hidden temporary names begin with a dot, which is what hides a file here.
  int flags = mode == CREATE_HIDDEN_NEW ? O_RDWR | O_CREAT | O_EXCL : O_WRONLY | O_CREAT | O_TRUNC;
  int fd = open(local, flags | O_CLOEXEC, 0644);
  if (fd >= 0) {
    *file = fd;
    return CREATE_DONE;
  }
  if (errno == EEXIST) return CREATE_EXISTS;
  if (errno == ENOENT) return CREATE_NO_FOLDER;
  return CREATE_FAILED;
}

int posix_write_all(void*, PlacementFile file, const uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd_of(file), data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return 0;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return 1;
}

// renameat2 with RENAME_NOREPLACE stands for a rename through the handle
// that does not replace: it fails with EEXIST when anything is at `to`.
RenameResult posix_rename(void*, PlacementFile, const char16_t* from, const char16_t* to, int replace) {
  char source[POSIX_PATH_CAPACITY];
  char target[POSIX_PATH_CAPACITY];
  if (!placement_posix_path(from, source, sizeof source) || !placement_posix_path(to, target, sizeof target)) {
    return RENAME_FAILED;
  }
  int done = replace ? rename(source, target) : renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE);
  if (done == 0) return RENAME_DONE;
  return errno == EEXIST ? RENAME_EXISTS : RENAME_FAILED;
}

void posix_close(void*, PlacementFile file) { close(fd_of(file)); }

void posix_remove(void*, const char16_t* path) {
  char local[POSIX_PATH_CAPACITY];
  if (placement_posix_path(path, local, sizeof local)) unlink(local);
}

void posix_make_folder(void*, const char16_t* path) {
  char local[POSIX_PATH_CAPACITY];
  if (placement_posix_path(path, local, sizeof local)) mkdir(local, 0755);
}

// Never called: without a temporary path placement discards Wi-Fi profiles.
void posix_import_wifi(void*, const char16_t*) {}

const PlacementFiles POSIX_FILES = {posix_open_existing, posix_read,  posix_rewind, posix_create,
                                    posix_write_all,     posix_rename, posix_close, posix_remove,
                                    posix_make_folder,   posix_import_wifi, posix_remove, nullptr};

}  // namespace

bool placement_posix_path(const char16_t* path, char* out, size_t capacity) {
  if (capacity == 0) return false;
  size_t at = 0;
  for (size_t i = 0; path[i] != 0;) {
    char32_t cp = path[i++];
    if (cp >= 0xD800 && cp <= 0xDBFF && path[i] >= 0xDC00 && path[i] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(path[i++]) - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    } else if (cp == u'\\') {
      cp = u'/';
    }
    if (!put_utf8(cp, out, capacity, &at)) return false;
  }
  out[at] = 0;
  return true;
}

bool placement_posix_init(PlacementContext* context, const char* profile_dir) {
  placement_reset(context, &POSIX_FILES);
  context->name_tag = static_cast<uint32_t>(getpid()) << 16;
  if (strlen(profile_dir) > PLACEMENT_PATH_LIMIT) return false;
  wide_from_utf8_bounded(context->profile_dir, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, profile_dir);
  return true;
}

// The POSIX stand-in for placement's file work; see posix_placer.h for what
// each step mirrors.
#include "posix_placer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lan/lan_protocol.h"
#include "util/text.h"

namespace {

// UTF-16 path with "\" separators to a UTF-8 path with "/", straight into
// `out` (no allocation: placement on Windows hands its UTF-16 paths to the
// system as they are, so the conversion is the stand-in's own cost and is
// kept small). An unpaired surrogate becomes U+FFFD. Fails when the path
// does not fit.
bool posix_path(const char16_t* wide, char* out, size_t capacity) {
  size_t o = 0;
  for (size_t i = 0; wide[i] != 0;) {
    char32_t cp = wide[i++];
    // A high surrogate joins only with a low one right after it; the terminator fails that test.
    // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes.
    if (cp >= 0xD800 && cp <= 0xDBFF && wide[i] >= 0xDC00 && wide[i] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(wide[i++]) - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A lone low surrogate, or a high one without its partner.
      cp = 0xFFFD;
    }
    size_t need = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    // The >= keeps one byte for the terminator: with capacity 8, at most 7 bytes of text fit.
    if (o + need >= capacity) return false;
    auto* b = reinterpret_cast<unsigned char*>(out + o);
    switch (need) {
      // The backslash is one byte, so the separator swap is needed only here.
      case 1: b[0] = cp == u'\\' ? '/' : static_cast<unsigned char>(cp); break;
      case 2:
        b[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
      case 3:
        b[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        b[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
      default:
        b[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        b[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        b[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    }
    o += need;
  }
  // An empty path skips the loop; this check keeps a zero capacity from taking the terminator.
  if (capacity == 0) return false;
  out[o] = 0;
  return true;
}

// The POSIX path of candidate name `candidate`: the destination's own,
// made once per item, or its "(From Old PC)" name made in `buffer`. None
// when the name does not fit.
const char* candidate_path(const PosixPlacer* p, unsigned candidate, char* buffer, size_t capacity) {
  if (candidate == 0) return p->destination_path;
  char16_t wide[PLACEMENT_PATH_CAPACITY];
  // A nullptr here, when either form does not fit, ends the caller's scan of candidates.
  if (!from_old_pc_name(p->destination, candidate, wide) || !posix_path(wide, buffer, capacity)) return nullptr;
  return buffer;
}

void create_parent_folders(const char* path) {
  char copy[PLACEMENT_PATH_CAPACITY * 3 + 1];
  snprintf(copy, sizeof copy, "%s", path);
  size_t length = strlen(copy);
  // From index 3 on, each '/' is cut to 0 for a moment so that the prefix before it is made as a
  // folder; the last component is never made. mkdir errors, such as one for an existing folder,
  // are ignored.
  for (size_t i = 3; i < length; ++i) {
    if (copy[i] == '/') {
      copy[i] = 0;
      mkdir(copy, 0755);
      copy[i] = '/';
    }
  }
}

int create_temp_beside(const char* final_path, char* out, size_t capacity) {
  // Shared by all calls, so names made in the same millisecond still differ.
  static unsigned sequence = 0;
  // Windows reads its process id without a system call; getpid() makes
  // one, so it is asked once.
  static const unsigned long process_id = static_cast<unsigned long>(getpid());
  const char* slash = strrchr(final_path, '/');
  // Length of the folder part: "/p/Docs/a.txt" gives 7, and the name becomes
  // "/p/Docs/.pcl-incoming-XXXXXXXX.tmp".
  int folder = slash == nullptr ? 0 : static_cast<int>(slash - final_path);
  for (int attempt = 0; attempt < 8; ++attempt) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long tag = (static_cast<unsigned long>(now.tv_sec * 1000 + now.tv_nsec / 1000000) ^
                         (process_id << 16)) +
                        ++sequence;
    int written = snprintf(out, capacity, "%.*s/.pcl-incoming-%08lx.tmp", folder, final_path, tag & 0xFFFFFFFFul);
    if (written < 0 || static_cast<size_t>(written) >= capacity) break;
    // O_EXCL fails with EEXIST rather than reuse a file; only that error is retried, with a new
    // tag. Others, such as ENOENT for a missing folder, stay in errno for the caller.
    int file = open(out, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (file >= 0) return file;
    if (errno != EEXIST) break;
  }
  // Empty, so remove_temp has nothing to delete.
  out[0] = 0;
  return -1;
}

bool write_all(int file, const uint8_t* data, size_t length) {
  while (length > 0) {
    // A partial write resumes after the bytes taken; a return of 0 or -1 is a failure.
    ssize_t written = write(file, data, length);
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

size_t read_up_to(int file, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = read(file, buffer + done, length - done);
    // End of file or an error; the short count tells the caller.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool any_matching(const PosixPlacer* p) {
  for (int i = 0; i < p->compare_count; ++i) {
    if (p->compare_matching[i]) return true;
  }
  return false;
}

void close_compares(PosixPlacer* p) {
  for (int i = 0; i < p->compare_count; ++i) {
    if (p->compare_file[i] >= 0) close(p->compare_file[i]);
    p->compare_file[i] = -1;
  }
}

void discard(PosixPlacer* p) {
  p->kind = ITEM_DISCARDED;
  p->destination[0] = 0;
}

void open_new_temp(PosixPlacer* p) {
  const char* final_path = p->destination_path;
  p->file = create_temp_beside(final_path, p->temp_file, sizeof p->temp_file);
  // Folders are made only when the first try shows one missing, and then one more try follows.
  if (p->file < 0 && errno == ENOENT) {
    create_parent_folders(final_path);
    p->file = create_temp_beside(final_path, p->temp_file, sizeof p->temp_file);
  }
  if (p->file < 0) p->failed = 1;
}

void prepare_user_file(PosixPlacer* p) {
  p->first_free = PLACEMENT_MAX_SUFFIX + 1;
  // Stops at the first missing name, so first_free is the lowest free suffix: with the destination
  // and candidate 1 present and 2 missing, it is 2. Later names are not examined.
  for (unsigned candidate = 0; candidate <= PLACEMENT_MAX_SUFFIX; ++candidate) {
    char buffer[sizeof p->temp_file];
    const char* path = candidate_path(p, candidate, buffer, sizeof buffer);
    if (path == nullptr) break;
    struct stat found;
    if (lstat(path, &found) != 0) {
      p->first_free = candidate;
      break;
    }
    // Only a regular file of exactly the announced size can match; at most
    // POSIX_PLACER_MAX_COMPARE are opened.
    if (S_ISREG(found.st_mode) && static_cast<uint64_t>(found.st_size) == p->announced_size &&
        p->compare_count < POSIX_PLACER_MAX_COMPARE) {
      int file = open(path, O_RDONLY);
      if (file >= 0) {
        posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
        p->compare_file[p->compare_count] = file;
        p->compare_matching[p->compare_count] = 1;
        ++p->compare_count;
      }
    }
  }
  if (p->first_free > PLACEMENT_MAX_SUFFIX && p->compare_count == 0) return discard(p);
  // With files to compare, the temporary file is made only once all of them differ.
  if (p->compare_count == 0) open_new_temp(p);
}

// The file's first offset bytes equal the stream's, so they are copied into the new temporary
// file; posix_place_data then writes the current chunk after them.
void start_writing_after_mismatch(PosixPlacer* p, int equal_so_far, uint64_t offset) {
  // Every name is taken, so a new file has nowhere to go.
  if (p->first_free > PLACEMENT_MAX_SUFFIX) {
    p->failed = 1;
    return;
  }
  open_new_temp(p);
  if (p->failed) return;
  // The compare reads left this file at offset; the copy starts from 0.
  if (lseek(equal_so_far, 0, SEEK_SET) != 0) {
    p->failed = 1;
    return;
  }
  constexpr size_t PIECE = 65536;
  auto* piece = static_cast<uint8_t*>(malloc(PIECE));
  if (piece == nullptr) {
    p->failed = 1;
    return;
  }
  uint64_t copied = 0;
  while (copied < offset) {
    // For example, offset 150000 copies 65536, 65536 and 18928.
    size_t want = offset - copied < PIECE ? static_cast<size_t>(offset - copied) : PIECE;
    size_t got = read_up_to(equal_so_far, piece, want);
    if (got != want || !write_all(p->file, piece, got)) {
      p->failed = 1;
      break;
    }
    copied += got;
  }
  free(piece);
}

void compare_chunk(PosixPlacer* p, const uint8_t* data, size_t length) {
  // Kept across items; if malloc fails, every file below counts as unequal.
  if (p->compare_buffer == nullptr) p->compare_buffer = static_cast<uint8_t*>(malloc(LAN_CHUNK_SIZE));
  int last_matching = -1;
  for (int i = 0; i < p->compare_count; ++i) {
    if (!p->compare_matching[i]) continue;
    last_matching = p->compare_file[i];
    bool equal = false;
    if (p->compare_buffer != nullptr) {
      size_t got = read_up_to(p->compare_file[i], p->compare_buffer, length);
      equal = got == length && memcmp(p->compare_buffer, data, length) == 0;
    }
    if (!equal) p->compare_matching[i] = 0;
  }
  // bytes_taken does not yet include this chunk, so it is where the difference begins.
  if (!any_matching(p) && last_matching >= 0) start_writing_after_mismatch(p, last_matching, p->bytes_taken);
}

void remove_temp(PosixPlacer* p) {
  if (p->file >= 0) {
    close(p->file);
    p->file = -1;
  }
  if (p->temp_file[0] != 0) {
    unlink(p->temp_file);
    p->temp_file[0] = 0;
  }
}

bool move_into_place(PosixPlacer* p) {
  for (unsigned candidate = p->first_free; candidate <= PLACEMENT_MAX_SUFFIX; ++candidate) {
    char buffer[sizeof p->temp_file];
    const char* path = candidate_path(p, candidate, buffer, sizeof buffer);
    if (path == nullptr) return false;
    // RENAME_NOREPLACE fails with EEXIST when the name appeared after the scan, and the next
    // suffix is tried then. Other errors give false and leave the file to remove_temp.
    if (renameat2(AT_FDCWD, p->temp_file, AT_FDCWD, path, RENAME_NOREPLACE) == 0) {
      p->temp_file[0] = 0;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

void posix_placer_init(PosixPlacer* placer, const char* profile_dir) {
  memset(placer, 0, sizeof *placer);
  wide_from_utf8_bounded(placer->profile_dir, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, profile_dir);
  // Set after zeroing, since 0 is a valid descriptor.
  placer->file = -1;
}

void posix_placer_release(PosixPlacer* placer) {
  free(placer->compare_buffer);
  placer->compare_buffer = nullptr;
}

void posix_place_begin(void* context, const char* name, uint32_t name_len, uint64_t size) {
  auto* p = static_cast<PosixPlacer*>(context);
  p->announced_size = size;
  p->bytes_taken = 0;
  p->destination[0] = 0;
  p->temp_file[0] = 0;
  p->file = -1;
  p->failed = 0;
  p->first_free = 0;
  p->compare_count = 0;
  memset(p->meta_text, 0, sizeof p->meta_text);
  // Meta items keep their bytes as text, user files go through the destination rules, and any
  // other kind is discarded.
  ItemClass found = classify_item_name(name, name_len, true);
  p->kind = found.kind;
  if (p->kind == ITEM_USER_FILE) {
    if (!user_file_destination(p->profile_dir, name, name_len, p->destination) ||
        !posix_path(p->destination, p->destination_path, sizeof p->destination_path)) {
      return discard(p);
    }
    prepare_user_file(p);
  } else if (p->kind != ITEM_META) {
    discard(p);
  }
}

void posix_place_data(void* context, const uint8_t* data, size_t length) {
  auto* p = static_cast<PosixPlacer*>(context);
  if (length == 0) return;
  if (p->kind == ITEM_META) {
    // Text is kept only when the whole announced size fits; each chunk is followed by a
    // terminator.
    if (p->announced_size <= PLACEMENT_META_MAX && p->bytes_taken + length <= PLACEMENT_META_MAX) {
      memcpy(p->meta_text + p->bytes_taken, data, length);
      p->meta_text[p->bytes_taken + length] = 0;
    }
  } else if (p->kind == ITEM_USER_FILE) {
    // A full mismatch opens the temporary file, so the next line writes this same chunk into it.
    if (p->file < 0 && !p->failed && any_matching(p)) compare_chunk(p, data, length);
    if (p->file >= 0 && !p->failed && !write_all(p->file, data, length)) p->failed = 1;
  }
  // Counted for all kinds, discarded ones too, for the whole-item test at the end.
  p->bytes_taken += length;
}

void posix_place_end(void* context) {
  auto* p = static_cast<PosixPlacer*>(context);
  // For example, 10 of 12 announced bytes, or any failed step, is not whole.
  bool whole = p->bytes_taken == p->announced_size && !p->failed;
  if (p->kind == ITEM_META) {
    uint32_t mask = 0;
    if (p->announced_size <= PLACEMENT_META_MAX && whole && parse_apps_mask(p->meta_text, &mask)) {
      p->apps_mask_received = mask;
    }
  } else if (p->kind == ITEM_USER_FILE) {
    // Still equal to an existing file up to the end: nothing is written, yet the item counts. An
    // empty item beside an empty file takes this path.
    bool already_there = whole && p->file < 0 && any_matching(p);
    close_compares(p);
    if (already_there) {
      ++p->files_received;
      return;
    }
    if (p->file >= 0) {
      close(p->file);
      p->file = -1;
    }
    // A cut-short item or a failed move leaves the temporary file, which remove_temp deletes.
    if (whole && move_into_place(p)) ++p->files_received;
    remove_temp(p);
  }
}

uint32_t posix_place_files(void* context) { return static_cast<PosixPlacer*>(context)->files_received; }

// The transfer list: an array that grows 512, 1024, 2048, ... entries, each
// owning copies of its two strings.
#include "oldpc/transfer_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/wizard_state.h"
#include "crypto/wipe.h"
#include "util/text.h"

namespace {

char16_t* copy_wide(const char16_t* text) {
  size_t units = wide_length(text) + 1;
  auto* copy = static_cast<char16_t*>(malloc(units * sizeof(char16_t)));
  if (copy != nullptr) memcpy(copy, text, units * sizeof(char16_t));
  return copy;
}

char* copy_utf8(const char* text) {
  size_t bytes = strlen(text) + 1;
  auto* copy = static_cast<char*>(malloc(bytes));
  if (copy != nullptr) memcpy(copy, text, bytes);
  return copy;
}

bool grow(TransferList* list) {
  uint64_t capacity = list->capacity == 0 ? TRANSFER_LIST_FIRST_CAPACITY : list->capacity * 2;
  if (capacity > SIZE_MAX / sizeof(TransferEntry)) return false;
  void* entries = realloc(list->entries, static_cast<size_t>(capacity) * sizeof(TransferEntry));
  if (entries == nullptr) return false;
  list->entries = static_cast<TransferEntry*>(entries);
  list->capacity = capacity;
  return true;
}

}  // namespace

TransferEntry* transfer_list_append(const char16_t* source_path, const char* relative_name, uint64_t size,
                                    uint64_t last_write) {
  TransferList* list = &g_wizard.transfer_list;
  if (source_path == nullptr || relative_name == nullptr || relative_name[0] == 0) return nullptr;
  if (list->count == list->capacity && !grow(list)) return nullptr;
  // An entry is stored only with both of its strings.
  char16_t* path = copy_wide(source_path);
  char* name = copy_utf8(relative_name);
  if (path == nullptr || name == nullptr) {
    free(path);
    free(name);
    return nullptr;
  }
  TransferEntry* entry = &list->entries[list->count];
  entry->source_path = path;
  entry->relative_name = name;
  entry->size = size;
  entry->last_write = last_write;
  entry->data = nullptr;
  list->count += 1;
  return entry;
}

TransferEntry* transfer_list_append_memory(const char* relative_name, uint8_t* data, uint64_t size) {
  TransferEntry* entry = data != nullptr ? transfer_list_append(u"", relative_name, size) : nullptr;
  if (entry == nullptr) {
    if (data != nullptr) secure_zero(data, static_cast<size_t>(size));
    free(data);
    return nullptr;
  }
  entry->data = data;
  return entry;
}

void transfer_list_note_too_long(const char* relative_name) {
  if (relative_name == nullptr) return;
  not_sent_add(&g_wizard.transfer_list.left_out, NOT_SENT_LONG, relative_name, strlen(relative_name));
}

void transfer_list_free() {
  TransferList* list = &g_wizard.transfer_list;
  for (uint64_t i = 0; i < list->count; ++i) {
    TransferEntry* entry = &list->entries[i];
    if (entry->data != nullptr) secure_zero(entry->data, static_cast<size_t>(entry->size));
    free(entry->data);
    free(entry->source_path);
    free(entry->relative_name);
  }
  free(list->entries);
  not_sent_free(&list->left_out);
  list->entries = nullptr;
  list->count = 0;
  list->capacity = 0;
  g_wizard.bytes_total = 0;
}

void format_size(uint64_t bytes, char16_t out[FORMAT_SIZE_CAPACITY]) {
  char text[FORMAT_SIZE_CAPACITY];
  if (bytes > 0x3FFFFFFFull) {
    snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1073741824.0);
  } else if (bytes > 0xFFFFFull) {
    snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  } else if (bytes > 1023) {
    snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  }
  wide_from_utf8_bounded(out, FORMAT_SIZE_CAPACITY, FORMAT_SIZE_CAPACITY - 1, text);
}

// HKDF-SHA256. The expand step builds each HMAC message (previous block,
// info, counter) in one bounded stack buffer, so the HMAC runs one-shot and
// the buffer can be wiped afterwards.
#include "crypto/hkdf.h"

#include <cstring>

#include "crypto/sha256.h"
#include "crypto/wipe.h"

void hkdf_sha256_extract(const void* salt, size_t salt_length, const void* ikm, size_t ikm_length,
                         uint8_t prk[HKDF_SHA256_PRK_SIZE]) {
  static const uint8_t ZERO_SALT[32] = {};
  if (salt == nullptr || salt_length == 0) {
    salt = ZERO_SALT;
    salt_length = sizeof ZERO_SALT;
  }
  hmac_sha256(salt, salt_length, ikm, ikm_length, prk);
}

int hkdf_sha256_expand(const uint8_t prk[HKDF_SHA256_PRK_SIZE], const void* info, size_t info_length, uint8_t* out,
                       size_t out_length) {
  if (out_length > HKDF_SHA256_OUTPUT_MAX || info_length > HKDF_SHA256_INFO_MAX) return 0;
  uint8_t message[32 + HKDF_SHA256_INFO_MAX + 1];
  uint8_t block[32];
  size_t previous = 0;  // bytes of T(i-1) at the front of `message`
  size_t done = 0;
  for (uint32_t counter = 1; done < out_length; ++counter) {
    if (info_length > 0) memcpy(message + previous, info, info_length);
    message[previous + info_length] = static_cast<uint8_t>(counter);
    hmac_sha256(prk, HKDF_SHA256_PRK_SIZE, message, previous + info_length + 1, block);
    size_t take = out_length - done < sizeof block ? out_length - done : sizeof block;
    memcpy(out + done, block, take);
    done += take;
    memcpy(message, block, sizeof block);
    previous = sizeof block;
  }
  secure_zero(message, sizeof message);
  secure_zero(block, sizeof block);
  return 1;
}

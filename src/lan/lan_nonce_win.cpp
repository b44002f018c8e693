// The hello reply's nonce from the system's random generators. CryptoAPI
// comes first; should it fail to open or to deliver, the system-preferred
// BCrypt generator takes over; only when both fail is the nonce mixed from
// the tick count, the process id and the performance counter, so that two
// connections still never share a keystream.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include "crypto/wipe.h"
#include "lan/lan_nonce_win.h"

int lan_nonce_from_cryptoapi(uint8_t out[LAN_NONCE_SIZE]) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return 0;
  BOOL delivered = CryptGenRandom(provider, LAN_NONCE_SIZE, out);
  CryptReleaseContext(provider, 0);
  return delivered ? 1 : 0;
}

int lan_nonce_from_bcrypt(uint8_t out[LAN_NONCE_SIZE]) {
  NTSTATUS status = BCryptGenRandom(nullptr, out, LAN_NONCE_SIZE, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return status >= 0 ? 1 : 0;
}

void lan_nonce_from_mixing(uint8_t out[LAN_NONCE_SIZE]) {
  LARGE_INTEGER counter = {};
  QueryPerformanceCounter(&counter);
  uint64_t seed = lan_nonce_seed(GetTickCount(), GetCurrentProcessId(), static_cast<uint64_t>(counter.QuadPart));
  lan_nonce_from_seed(seed, out);
  secure_zero(&seed, sizeof seed);
}

void lan_make_nonce(uint8_t out[LAN_NONCE_SIZE]) {
  if (lan_nonce_from_cryptoapi(out)) return;
  if (lan_nonce_from_bcrypt(out)) return;
  lan_nonce_from_mixing(out);
}

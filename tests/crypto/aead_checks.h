// Checks every Aead implementation must pass, shared by the OpenSSL test
// (native) and the CNG test (under Wine), so both are held to the same
// known answers: the AES-256 cases (14 to 16) of the test vectors in
// McGrew and Viega's GCM paper, sealed and opened in place, and the refusal
// of a flipped bit in the tag, the ciphertext, the additional data or the
// nonce.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/aead.h"
#include "crypto_test_support.h"

// How a test makes and releases one keyed implementation.
struct AeadMaker {
  int (*init)(void* state, const uint8_t key[AEAD_KEY_SIZE], Aead* out);
  void (*release)(void* state);
  void* state;
};

struct GcmVector {
  const char* name;
  const char* key;
  const char* nonce;
  const char* aad;
  const char* plaintext;
  const char* ciphertext;
  const char* tag;
};

inline const GcmVector GCM_VECTORS[] = {
    {"case14_one_zero_block", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case15_four_blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", "",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
     "abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"case16_with_aad_partial_block", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
     "ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
     "abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

// A keyed implementation for the length of one check.
class KeyedAead {
 public:
  KeyedAead(const AeadMaker& maker, const std::vector<uint8_t>& key) : maker_(maker) {
    ok_ = key.size() == AEAD_KEY_SIZE && maker.init(maker.state, key.data(), &aead_) == 1;
  }
  ~KeyedAead() {
    if (ok_) maker_.release(maker_.state);
  }
  bool ok() const { return ok_; }
  const Aead* get() const { return &aead_; }

 private:
  AeadMaker maker_;
  Aead aead_ = {};
  bool ok_ = false;
};

inline const uint8_t* data_or_null(const std::vector<uint8_t>& bytes) { return bytes.empty() ? nullptr : bytes.data(); }

inline void expect_gcm_vectors(const AeadMaker& maker) {
  for (const GcmVector& v : GCM_VECTORS) {
    SCOPED_TRACE(v.name);
    KeyedAead aead(maker, bytes_from_hex(v.key));
    ASSERT_TRUE(aead.ok());
    std::vector<uint8_t> nonce = bytes_from_hex(v.nonce);
    std::vector<uint8_t> aad = bytes_from_hex(v.aad);
    std::vector<uint8_t> data = bytes_from_hex(v.plaintext);
    uint8_t tag[AEAD_TAG_SIZE] = {};
    ASSERT_EQ(1, aead_seal(aead.get(), nonce.data(), data_or_null(aad), aad.size(), data.data(), data.size(), tag));
    EXPECT_EQ(v.ciphertext, hex_of(data.data(), data.size()));
    EXPECT_EQ(v.tag, hex_of(tag, sizeof tag));
    ASSERT_EQ(1, aead_open(aead.get(), nonce.data(), data_or_null(aad), aad.size(), data.data(), data.size(), tag));
    EXPECT_EQ(v.plaintext, hex_of(data.data(), data.size()));
  }
}

// Flips every bit of tag, ciphertext, additional data and nonce in turn:
// each open must fail. The last vector (with additional data) is used.
inline void expect_every_flipped_bit_refused(const AeadMaker& maker) {
  const GcmVector& v = GCM_VECTORS[2];
  KeyedAead aead(maker, bytes_from_hex(v.key));
  ASSERT_TRUE(aead.ok());
  const std::vector<uint8_t> nonce = bytes_from_hex(v.nonce);
  const std::vector<uint8_t> aad = bytes_from_hex(v.aad);
  const std::vector<uint8_t> ciphertext = bytes_from_hex(v.ciphertext);
  const std::vector<uint8_t> tag = bytes_from_hex(v.tag);
  std::vector<std::vector<uint8_t>> parts = {tag, ciphertext, aad, nonce};
  for (size_t part = 0; part < parts.size(); ++part) {
    for (size_t bit = 0; bit < parts[part].size() * 8; ++bit) {
      std::vector<std::vector<uint8_t>> copy = parts;
      copy[part][bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      EXPECT_EQ(0, aead_open(aead.get(), copy[3].data(), copy[2].data(), copy[2].size(), copy[1].data(),
                             copy[1].size(), copy[0].data()))
          << "part " << part << " bit " << bit;
    }
  }
  // The untouched message still opens with the same key object afterwards.
  std::vector<uint8_t> data = ciphertext;
  EXPECT_EQ(1, aead_open(aead.get(), nonce.data(), aad.data(), aad.size(), data.data(), data.size(), tag.data()));
  EXPECT_EQ(v.plaintext, hex_of(data.data(), data.size()));
}

// A 256 KiB frame's worth in place, as the LAN frames use it, with a key
// object kept across many calls and nonces that differ only in their last
// bytes: seal then open gives the data back, and a nonce one apart refuses.
inline void expect_large_in_place_round_trip(const AeadMaker& maker) {
  KeyedAead aead(maker, std::vector<uint8_t>(AEAD_KEY_SIZE, 0x5c));
  ASSERT_TRUE(aead.ok());
  std::vector<uint8_t> original(262145);
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  const uint8_t aad[4] = {0x01, 0x00, 0x04, 0x00};
  for (uint8_t number = 0; number < 3; ++number) {
    uint8_t nonce[AEAD_NONCE_SIZE] = {};
    nonce[4] = number;
    std::vector<uint8_t> data = original;
    uint8_t tag[AEAD_TAG_SIZE];
    ASSERT_EQ(1, aead_seal(aead.get(), nonce, aad, sizeof aad, data.data(), data.size(), tag));
    EXPECT_NE(original, data);
    std::vector<uint8_t> sealed = data;
    nonce[4] = static_cast<uint8_t>(number + 1);
    EXPECT_EQ(0, aead_open(aead.get(), nonce, aad, sizeof aad, data.data(), data.size(), tag));
    nonce[4] = number;
    data = sealed;
    ASSERT_EQ(1, aead_open(aead.get(), nonce, aad, sizeof aad, data.data(), data.size(), tag));
    EXPECT_EQ(original, data);
  }
}

// The string-keyed cipher: every encipherment of the program (container pages,
// files with a password of their own, the password block, encrypted tables)
// goes through it.
//
// Under a key string s:
//   K = RIPEMD-256 of all bytes of s (a trailing zero byte included when s has
//       one), used as an AES-256 key;
//   F = AES-256_K of sixteen 0xFF bytes, the initial feedback;
//   each whole 16-byte block:  C = AES_K(P xor F); F = F xor C
//   a tail of t < 16 bytes:    S = AES_K(F); C = tail xor S[0..t)
// Deciphering mirrors it (P = AES_K^-1(C) xor F; F = F xor C; the same tail).
// The feedback before block i is F xor all earlier ciphertext blocks. There is
// no padding: the output is exactly as long as the input, and every buffer
// starts again from the initial F, so equal buffers under one key string give
// equal ciphertexts.
//
// An empty key string cannot key the cipher: every operation with it throws
// ECipherException.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/errors.h"

namespace bp {

// Raised when the cipher cannot be keyed or run.
class ECipherException : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr std::size_t kCipherBlockSize = 16;
inline constexpr std::size_t kCipherKeySize = 32;  // RIPEMD-256 digest = AES-256 key

// The AES-256 key a key string derives: RIPEMD-256 of all its bytes (empty
// input allowed here; only keying the cipher refuses it).
std::array<std::uint8_t, kCipherKeySize> DeriveCipherKey(std::string_view keyString);

// The cipher keyed by one key string: the derived AES key schedules and the
// initial feedback. Each Encipher/Decipher call starts from the initial
// feedback, so one object serves any number of independent buffers. Holds key
// material; it is wiped when the object is destroyed.
class TStringCipher {
 public:
  // Throws ECipherException for an empty key string.
  explicit TStringCipher(std::string_view keyString);
  ~TStringCipher();
  TStringCipher(TStringCipher&&) noexcept;
  TStringCipher& operator=(TStringCipher&&) noexcept;
  TStringCipher(const TStringCipher&) = delete;
  TStringCipher& operator=(const TStringCipher&) = delete;

  // In place; any length, including 0 and lengths that are not whole blocks.
  void Encipher(std::uint8_t* buffer, std::size_t length) const;
  void Decipher(std::uint8_t* buffer, std::size_t length) const;
  // Deciphers `length` bytes at `from` into `to`; the two may be the same
  // buffer but must not otherwise overlap.
  void Decipher(const std::uint8_t* from, std::uint8_t* to, std::size_t length) const;
  void Encipher(std::span<std::uint8_t> buffer) const { Encipher(buffer.data(), buffer.size()); }
  // Enciphers each buffer exactly as Encipher does on its own. Within one
  // buffer every block waits for the one before it; taking a block of each
  // of several buffers at a time lets the block cipher overlap them, which is
  // how a run of pages is enciphered. Each buffer of `from` goes into the
  // one of `to` at its place, which has its length; a pair is either the
  // same buffer (in place) or two that do not overlap, and then `from` keeps
  // its bytes.
  void EncipherEach(std::span<const std::span<const std::uint8_t>> from,
                    std::span<const std::span<std::uint8_t>> to) const;
  void Decipher(std::span<std::uint8_t> buffer) const { Decipher(buffer.data(), buffer.size()); }

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

// In-place encipherment under a key string, the form the page manager and the
// table engine use. The derived key schedules of the last few key strings are
// kept, so a run of pages under one container key derives the key once; the
// bytes produced are the same as with a fresh TStringCipher per buffer.
// Throws ECipherException for an empty key string.
void Encipher(std::string_view keyString, std::uint8_t* buffer, std::size_t length);
void Decipher(std::string_view keyString, std::uint8_t* buffer, std::size_t length);
inline void Encipher(std::string_view keyString, std::span<std::uint8_t> buffer) {
  Encipher(keyString, buffer.data(), buffer.size());
}
inline void Decipher(std::string_view keyString, std::span<std::uint8_t> buffer) {
  Decipher(keyString, buffer.data(), buffer.size());
}

// Overwrites key material with zeros in a way the compiler may not drop.
void WipeSecret(std::string& secret);

// The kept cipher of a key string, derived now when it is not kept. Valid
// until the next use of the kept ciphers on this thread.
const TStringCipher& CachedCipher(std::string_view keyString);

// Forgets the kept key schedules (and the key strings they came from), e.g.
// when a protected container is closed.
void ClearCipherCache();

}  // namespace bp

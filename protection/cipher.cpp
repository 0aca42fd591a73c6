#include "protection/cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/misc.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/secblock.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace bp {

static_assert(CryptoPP::RIPEMD256::DIGESTSIZE == kCipherKeySize);
static_assert(CryptoPP::AES::BLOCKSIZE == kCipherBlockSize);

using Block = std::array<std::uint8_t, kCipherBlockSize>;

struct TStringCipher::Keys {
  CryptoPP::AES::Encryption encryption;
  CryptoPP::AES::Decryption decryption;
  Block feedback{};  // the initial feedback F

  ~Keys() { CryptoPP::SecureWipeArray(feedback.data(), feedback.size()); }
};

namespace {

// Two 8-byte words rather than a byte loop: the byte loop is turned into
// vector code whose loads wait on the block cipher's just-written bytes,
// which halved the speed of enciphering a run of pages.
inline void XorBlock(std::uint8_t* target, const std::uint8_t* other) {
  std::uint64_t t[2], o[2];
  std::memcpy(t, target, kCipherBlockSize);
  std::memcpy(o, other, kCipherBlockSize);
  t[0] ^= o[0];
  t[1] ^= o[1];
  std::memcpy(target, t, kCipherBlockSize);
}

// The tail of a buffer that is not a whole block: XOR with AES_K(F).
void CipherTail(const CryptoPP::AES::Encryption& encryption, const Block& feedback,
                std::uint8_t* tail, std::size_t length) {
  Block stream;
  encryption.ProcessBlock(feedback.data(), stream.data());
  for (std::size_t i = 0; i < length; ++i) tail[i] ^= stream[i];
  CryptoPP::SecureWipeArray(stream.data(), stream.size());
}

}  // namespace

std::array<std::uint8_t, kCipherKeySize> DeriveCipherKey(std::string_view keyString) {
  std::array<std::uint8_t, kCipherKeySize> key;
  CryptoPP::RIPEMD256().CalculateDigest(
      key.data(), reinterpret_cast<const CryptoPP::byte*>(keyString.data()), keyString.size());
  return key;
}

TStringCipher::TStringCipher(std::string_view keyString) {
  if (keyString.empty()) throw ECipherException("Cipher - key string is empty");
  try {
    std::array<std::uint8_t, kCipherKeySize> key = DeriveCipherKey(keyString);
    auto keys = std::make_unique<Keys>();
    keys->encryption.SetKey(key.data(), key.size());
    keys->decryption.SetKey(key.data(), key.size());
    Block ones;
    ones.fill(0xFF);
    keys->encryption.ProcessBlock(ones.data(), keys->feedback.data());
    CryptoPP::SecureWipeArray(key.data(), key.size());
    keys_ = std::move(keys);
  } catch (const CryptoPP::Exception& e) {
    throw ECipherException(std::string("Cipher - ") + e.what());
  }
}

TStringCipher::~TStringCipher() = default;
TStringCipher::TStringCipher(TStringCipher&&) noexcept = default;
TStringCipher& TStringCipher::operator=(TStringCipher&&) noexcept = default;

void TStringCipher::Encipher(std::uint8_t* buffer, std::size_t length) const {
  Block feedback = keys_->feedback;
  Block plain;
  std::size_t pos = 0;
  for (; pos + kCipherBlockSize <= length; pos += kCipherBlockSize) {
    std::uint8_t* block = buffer + pos;
    std::copy_n(block, kCipherBlockSize, plain.begin());
    XorBlock(plain.data(), feedback.data());
    keys_->encryption.ProcessBlock(plain.data(), block);
    XorBlock(feedback.data(), block);
  }
  if (pos < length) CipherTail(keys_->encryption, feedback, buffer + pos, length - pos);
  CryptoPP::SecureWipeArray(plain.data(), plain.size());
  CryptoPP::SecureWipeArray(feedback.data(), feedback.size());
}

void TStringCipher::EncipherEach(std::span<const std::span<const std::uint8_t>> from,
                                 std::span<const std::span<std::uint8_t>> to) const {
  if (from.size() != to.size())
    throw ECipherException("Cipher - as many buffers to encipher into as from");
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (from[i].size() != to[i].size())
      throw ECipherException("Cipher - a buffer to encipher into differs in size");
  }
  constexpr std::size_t kLanes = 8;
  constexpr std::size_t kBytes = kLanes * kCipherBlockSize;
  std::array<std::uint8_t, kBytes> feedback, in, out;
  for (std::size_t first = 0; first < to.size(); first += kLanes) {
    const auto group = to.subspan(first, std::min(kLanes, to.size() - first));
    const auto source = from.subspan(first, group.size());
    const std::size_t length = group[0].size();
    const bool same =
        std::all_of(group.begin(), group.end(), [&](const auto& b) { return b.size() == length; });
    if (group.size() == 1 || !same) {
      for (std::size_t i = 0; i < group.size(); ++i) {
        if (group[i].data() != source[i].data())
          std::memcpy(group[i].data(), source[i].data(), group[i].size());
        Encipher(group[i]);
      }
      continue;
    }
    const std::size_t lanes = group.size();
    for (std::size_t i = 0; i < lanes; ++i)
      std::copy(keys_->feedback.begin(), keys_->feedback.end(),
                feedback.begin() + static_cast<std::ptrdiff_t>(i * kCipherBlockSize));
    const std::size_t whole = length / kCipherBlockSize * kCipherBlockSize;
    for (std::size_t pos = 0; pos < whole; pos += kCipherBlockSize) {
      for (std::size_t i = 0; i < lanes; ++i)
        std::memcpy(in.data() + i * kCipherBlockSize, source[i].data() + pos, kCipherBlockSize);
      // out = AES(in xor F) for every lane at once.
      keys_->encryption.AdvancedProcessBlocks(in.data(), feedback.data(), out.data(),
                                              lanes * kCipherBlockSize,
                                              CryptoPP::BlockTransformation::BT_XorInput |
                                                  CryptoPP::BlockTransformation::BT_AllowParallel);
      for (std::size_t i = 0; i < lanes; ++i) {
        const std::uint8_t* c = out.data() + i * kCipherBlockSize;
        std::memcpy(group[i].data() + pos, c, kCipherBlockSize);
        XorBlock(feedback.data() + i * kCipherBlockSize, c);
      }
    }
    if (whole < length) {
      for (std::size_t i = 0; i < lanes; ++i) {
        if (group[i].data() != source[i].data())
          std::memcpy(group[i].data() + whole, source[i].data() + whole, length - whole);
        Block f;
        std::copy_n(feedback.begin() + static_cast<std::ptrdiff_t>(i * kCipherBlockSize),
                    kCipherBlockSize, f.begin());
        CipherTail(keys_->encryption, f, group[i].data() + whole, length - whole);
        CryptoPP::SecureWipeArray(f.data(), f.size());
      }
    }
  }
  CryptoPP::SecureWipeArray(feedback.data(), feedback.size());
  CryptoPP::SecureWipeArray(in.data(), in.size());
  CryptoPP::SecureWipeArray(out.data(), out.size());
}

void TStringCipher::Decipher(std::uint8_t* buffer, std::size_t length) const {
  Decipher(buffer, buffer, length);
}

void TStringCipher::Decipher(const std::uint8_t* from, std::uint8_t* to, std::size_t length) const {
  // Every feedback value is known from the ciphertext alone (the initial F
  // xor all earlier ciphertext blocks), so a stretch of blocks is deciphered
  // in one call, which lets the block cipher work on several blocks at once.
  // The feedbacks of a stretch live on the stack: a page is deciphered
  // without touching the heap.
  constexpr std::size_t kStretch = 64 * kCipherBlockSize;
  alignas(16) std::array<std::uint8_t, kStretch> feedbacks;
  const std::size_t whole = length / kCipherBlockSize * kCipherBlockSize;
  Block feedback = keys_->feedback;
  for (std::size_t start = 0; start < whole; start += kStretch) {
    const std::size_t stretch = std::min(kStretch, whole - start);
    // The feedbacks are taken from the ciphertext before a stretch is
    // deciphered, since in place it is overwritten.
    const std::uint8_t* blocks = from + start;
    for (std::size_t pos = 0; pos < stretch; pos += kCipherBlockSize) {
      std::memcpy(feedbacks.data() + pos, feedback.data(), kCipherBlockSize);
      XorBlock(feedback.data(), blocks + pos);
    }
    // to = AES^-1(C) xor F, several blocks at a time.
    keys_->decryption.AdvancedProcessBlocks(blocks, feedbacks.data(), to + start, stretch,
                                            CryptoPP::BlockTransformation::BT_AllowParallel);
  }
  if (whole > 0) CryptoPP::SecureWipeArray(feedbacks.data(), std::min(kStretch, whole));
  if (whole < length) {
    if (to != from) std::memcpy(to + whole, from + whole, length - whole);
    CipherTail(keys_->encryption, feedback, to + whole, length - whole);
  }
  CryptoPP::SecureWipeArray(feedback.data(), feedback.size());
}

namespace {

// The key schedules of the most recently used key strings, most recent first.
// Deriving a key costs a digest and two key schedules, which would otherwise
// be paid on every page of a protected container.
class CipherCache {
 public:
  const TStringCipher& Get(std::string_view keyString) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.key == keyString; });
    if (it != entries_.end()) {
      std::rotate(entries_.begin(), it, it + 1);
      return entries_.front().cipher;
    }
    TStringCipher cipher(keyString);  // throws before the cache changes
    if (entries_.size() == kCapacity) {
      Wipe(entries_.back().key);
      entries_.pop_back();
    }
    entries_.insert(entries_.begin(), Entry{std::string(keyString), std::move(cipher)});
    return entries_.front().cipher;
  }

  void Clear() {
    for (auto& e : entries_) Wipe(e.key);
    entries_.clear();
  }

  ~CipherCache() { Clear(); }

 private:
  static constexpr std::size_t kCapacity = 4;
  struct Entry {
    std::string key;
    TStringCipher cipher;
  };
  static void Wipe(std::string& s) {
    if (!s.empty()) CryptoPP::SecureWipeArray(s.data(), s.size());
  }
  std::vector<Entry> entries_;
};

CipherCache& Cache() {
  thread_local CipherCache cache;
  return cache;
}

}  // namespace

const TStringCipher& CachedCipher(std::string_view keyString) { return Cache().Get(keyString); }

void Encipher(std::string_view keyString, std::uint8_t* buffer, std::size_t length) {
  Cache().Get(keyString).Encipher(buffer, length);
}

void Decipher(std::string_view keyString, std::uint8_t* buffer, std::size_t length) {
  Cache().Get(keyString).Decipher(buffer, length);
}

void ClearCipherCache() { Cache().Clear(); }

void WipeSecret(std::string& secret) {
  if (!secret.empty()) CryptoPP::SecureWipeArray(secret.data(), secret.size());
  secret.clear();
}

}  // namespace bp

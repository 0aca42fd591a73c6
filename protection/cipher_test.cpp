#include "protection/cipher.h"

#include <cryptopp/aes.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bp {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 37);
  return b;
}

// The block cipher the chaining is built on, checked on its published vector
// (FIPS-197 appendix C.3) so a fault below us is told apart from one in ours.
TEST(Cipher, Aes256KnownAnswer) {
  const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  CryptoPP::AES::Encryption aes(key.data(), key.size());
  Bytes out(16);
  aes.ProcessBlock(plain.data(), out.data());
  EXPECT_EQ(out, FromHex("8ea2b7ca516745bfeafc49904b496089"));
}

TEST(Cipher, KeyIsRipemd256OfTheWholeKeyString) {
  struct Case {
    std::string key;
    const char* digest;
  };
  const Case cases[] = {
      {"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {"a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
      {"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {"message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
  };
  for (const Case& c : cases) {
    const auto key = DeriveCipherKey(c.key);
    EXPECT_EQ(Bytes(key.begin(), key.end()), FromHex(c.digest)) << '"' << c.key << '"';
  }
  // A trailing zero byte is part of the key string (container keys end with one).
  EXPECT_NE(DeriveCipherKey(std::string("abc", 4)), DeriveCipherKey("abc"));
}

// Independent model of the chaining, written from its definition with the
// AES block function alone.
Bytes ReferenceEncipher(std::string_view keyString, const Bytes& plain) {
  const auto key = DeriveCipherKey(keyString);
  CryptoPP::AES::Encryption aes(key.data(), key.size());
  std::uint8_t f[16], ones[16];
  std::fill(ones, ones + 16, 0xFF);
  aes.ProcessBlock(ones, f);
  Bytes out;
  std::size_t pos = 0;
  for (; pos + 16 <= plain.size(); pos += 16) {
    std::uint8_t x[16], c[16];
    for (int i = 0; i < 16; ++i) x[i] = plain[pos + i] ^ f[i];
    aes.ProcessBlock(x, c);
    for (int i = 0; i < 16; ++i) f[i] ^= c[i];
    out.insert(out.end(), c, c + 16);
  }
  std::uint8_t s[16];
  aes.ProcessBlock(f, s);
  for (std::size_t i = 0; pos + i < plain.size(); ++i) out.push_back(plain[pos + i] ^ s[i]);
  return out;
}

TEST(Cipher, EveryLengthMatchesTheChainingAndRoundTrips) {
  const std::string key = "secret";
  const TStringCipher cipher(key);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  lengths.insert(lengths.end(), {100, 3584, 4064});  // question field, page data areas
  for (std::size_t n : lengths) {
    const Bytes plain = Pattern(n, static_cast<std::uint8_t>(n));
    Bytes data = plain;
    cipher.Encipher(data);
    EXPECT_EQ(data, ReferenceEncipher(key, plain)) << "length " << n;
    Bytes viaCache = plain;
    Encipher(key, viaCache);
    EXPECT_EQ(viaCache, data) << "length " << n;
    // Deciphered into another buffer, the ciphertext stays as it was.
    Bytes apart(n, 0xEE);
    cipher.Decipher(data.data(), apart.data(), n);
    EXPECT_EQ(apart, plain) << "length " << n;
    EXPECT_EQ(data, viaCache) << "length " << n;
    cipher.Decipher(data);
    EXPECT_EQ(data, plain) << "length " << n;
    Decipher(key, viaCache);
    EXPECT_EQ(viaCache, plain) << "length " << n;
  }
}

// Buffers enciphered together come out as each would alone: groups of
// every size around the number worked on at once, lengths with and without
// a tail, and a group whose lengths differ.
TEST(Cipher, BuffersEncipheredTogetherMatchTheChaining) {
  const std::string key = std::string(32, '\x3C') + '\0';
  for (std::size_t count : {1, 2, 7, 8, 9, 17}) {
    for (std::size_t length : {16, 100, 4064}) {
      std::vector<Bytes> plain, data;
      for (std::size_t i = 0; i < count; ++i)
        plain.push_back(Pattern(i == 3 ? length + 5 : length, static_cast<std::uint8_t>(i)));
      data = plain;
      std::vector<std::span<std::uint8_t>> spans(data.begin(), data.end());
      const std::vector<std::span<const std::uint8_t>> in_place(data.begin(), data.end());
      CachedCipher(key).EncipherEach(in_place, spans);
      // Into other buffers, the plain ones left as they were.
      std::vector<Bytes> apart;
      for (const auto& p : plain) apart.emplace_back(p.size(), 0xEE);
      std::vector<std::span<const std::uint8_t>> from(plain.begin(), plain.end());
      std::vector<std::span<std::uint8_t>> to(apart.begin(), apart.end());
      CachedCipher(key).EncipherEach(from, to);
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(data[i], ReferenceEncipher(key, plain[i]))
            << count << " buffers of " << length << ", buffer " << i;
        ASSERT_EQ(apart[i], data[i]) << count << " buffers of " << length << ", buffer " << i;
        ASSERT_EQ(plain[i], Pattern(plain[i].size(), static_cast<std::uint8_t>(i)));
      }
    }
  }
}

TEST(Cipher, EachBufferStartsFromTheInitialFeedback) {
  const std::string masterKey = std::string(32, '\x5A') + '\0';
  Bytes page1 = Pattern(4064, 1), page2 = page1;
  Encipher(masterKey, page1);
  Encipher(masterKey, page2);
  EXPECT_EQ(page1, page2);
  EXPECT_NE(page1, Pattern(4064, 1));
  // Equal plain blocks inside one buffer encipher differently (the feedback moves).
  Bytes twoBlocks(32, 0x11);
  Encipher(masterKey, twoBlocks);
  EXPECT_FALSE(std::equal(twoBlocks.begin(), twoBlocks.begin() + 16, twoBlocks.begin() + 16));
  // Another key string gives another ciphertext.
  Bytes other = Pattern(4064, 1);
  Encipher(std::string(32, '\x5B') + '\0', other);
  EXPECT_NE(other, page1);
}

TEST(Cipher, EmptyKeyStringCannotKeyTheCipher) {
  Bytes data = Pattern(32, 9);
  EXPECT_THROW(TStringCipher(""), ECipherException);
  EXPECT_THROW(Encipher("", data), ECipherException);
  EXPECT_THROW(Decipher("", data), ECipherException);
  EXPECT_EQ(data, Pattern(32, 9));
}

TEST(Cipher, KeptKeySchedulesNeverMixUpKeyStrings) {
  // More key strings than are kept, used round-robin, so entries are evicted
  // and re-derived; every result must equal a freshly keyed cipher's.
  ClearCipherCache();
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 7; ++k) {
      const std::string key = "key" + std::to_string(k);
      Bytes data = Pattern(50, static_cast<std::uint8_t>(k)), expected = data;
      Encipher(key, data);
      TStringCipher(key).Encipher(expected);
      ASSERT_EQ(data, expected) << key;
    }
  }
  ClearCipherCache();
}

}  // namespace
}  // namespace bp

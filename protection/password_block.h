// The password block: a random master key kept enciphered under the password,
// so changing nothing but the password never touches the pages, and a
// password is checked without any page being read.
//
// Layout (172 bytes; all integers little-endian):
//
//   OFFSET SIZE DESCRIPTION
//        0   32 MasterKeyCipher: the master key enciphered under the password
//       32   32 PasswordCipher: the password, zero-padded to 32 bytes,
//               enciphered under the answer; zero without question and answer
//       64    4 MasterKeyCheck: CRC-16 of the 32 master-key bytes, zero-extended
//       68    4 PasswordCheck: CRC-16 of the 32 zero-padded password bytes
//               before encipherment; zero without question and answer
//       72  100 QuestionCipher: the question, zero-padded to 100 bytes,
//               enciphered under the question key; zero without question and
//               answer
//
// The master key is 32 bytes, each from 1 to 254. Pages are enciphered under
// the key string made of those 32 bytes and one zero byte (33 bytes).
// The question-and-answer fields let a holder of the answer recover the
// password; nothing in the program reads them back.
//
// Lengths count bytes of the 8-bit text, not characters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bp {

inline constexpr std::size_t kPasswordBlockSize = 172;
inline constexpr std::size_t kMasterKeyCipherOffset = 0;
inline constexpr std::size_t kPasswordCipherOffset = 32;
inline constexpr std::size_t kMasterKeyCheckOffset = 64;
inline constexpr std::size_t kPasswordCheckOffset = 68;
inline constexpr std::size_t kQuestionCipherOffset = 72;

inline constexpr std::size_t kMasterKeySize = 32;
inline constexpr std::size_t kMaxPasswordLength = 32;
inline constexpr std::size_t kMaxQuestionLength = 100;
inline constexpr std::size_t kKeyStringSize = kMasterKeySize + 1;

static_assert(kPasswordCipherOffset == kMasterKeyCipherOffset + kMasterKeySize);
static_assert(kMasterKeyCheckOffset == kPasswordCipherOffset + kMaxPasswordLength);
static_assert(kPasswordCheckOffset == kMasterKeyCheckOffset + 4);
static_assert(kQuestionCipherOffset == kPasswordCheckOffset + 4);
static_assert(kPasswordBlockSize == kQuestionCipherOffset + kMaxQuestionLength);

using TPasswordBlock = std::array<std::uint8_t, kPasswordBlockSize>;
using TMasterKey = std::array<std::uint8_t, kMasterKeySize>;

// Draws a new master key from the operating system's random source: every
// byte uniformly from 1 to 254. Throws if no random bytes can be had.
TMasterKey GenerateMasterKey();

// The key string that enciphers pages: the 32 key bytes and one zero byte.
std::string MasterKeyString(const TMasterKey& masterKey);

// Fills `block` for a new master key. Raises
//   "Password length should be shorter then 32" for a password over 32 bytes,
//   "Question length should be shorter then 100" for a question over 100,
// leaving `block` untouched in both cases; an empty password cannot key the
// cipher and raises ECipherException. The question fields are filled only when
// both a question and an answer are given.
void BuildPasswordBlock(std::span<std::uint8_t, kPasswordBlockSize> block,
                        std::string_view password, std::string_view question,
                        std::string_view answer);

// The same for a given master key: giving a container its old password again
// refreshes the question fields and keeps the master key (and so the pages).
void BuildPasswordBlock(std::span<std::uint8_t, kPasswordBlockSize> block,
                        std::string_view password, std::string_view question,
                        std::string_view answer, const TMasterKey& masterKey);

// Deciphers the master key under `password` and accepts it when its CRC-16
// equals MasterKeyCheck. An empty password fails at once and leaves
// `keyString` unchanged; otherwise `keyString` is set to the candidate's key
// string (33 bytes) whether or not the check succeeds. Every check of a
// non-empty password takes at least 256 ms, which slows down guessing.
bool CheckPassword(std::span<const std::uint8_t, kPasswordBlockSize> block,
                   std::string_view password, std::string& keyString);

// The key that enciphers QuestionCipher. A process-wide setting whose default
// is a 17-character ASCII text; it only has to be the same wherever question
// fields are written and read. Setting an empty key throws ECipherException.
const std::string& QuestionKey();
void SetQuestionKey(std::string key);

}  // namespace bp

/*
 * Builds the password block and checks passwords against it. Building enciphers a master key under
 * the password, stores a CRC of the plain key and, given both question and answer, adds the
 * recovery fields. Checking runs the first part backwards: it deciphers the key with the offered
 * password and compares the CRC. The only state kept between calls is the question key.
 */
#include "protection/password_block.h"

#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>

#include <algorithm>
#include <chrono>

#include "platform/byte_order.h"
#include "platform/errors.h"
#include "protection/cipher.h"
#include "protection/crc.h"

namespace bp {
namespace {

// Checking a password always takes longer than this, so guessing is slow.
constexpr std::chrono::milliseconds kMinimumCheckTime{255};

constexpr char kDefaultQuestionKey[] = "Branchpad-Q&A-key";
// The array size includes the terminating zero, hence the minus one.
static_assert(sizeof(kDefaultQuestionKey) - 1 == 17);

// The setting is constructed on first use, so it does not depend on the initialization order of
// other files. Getter and setter share this one string.
std::string& QuestionKeySetting() {
  static std::string key = kDefaultQuestionKey;
  return key;
}

// Copies `text` into `field` and zero-fills the rest.
void PutPadded(std::span<std::uint8_t> field, std::string_view text) {
  // There is no bounds check here: `text` must fit in `field`, which CheckLengths has ensured for
  // both callers.
  std::fill(field.begin(), field.end(), 0);
  std::copy(text.begin(), text.end(), field.begin());
}

// The limits are inclusive, and the password is tested first, so its message wins when both are
// too long.
void CheckLengths(std::string_view password, std::string_view question) {
  if (password.size() > kMaxPasswordLength) {
    throw Exception("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
  }
  if (question.size() > kMaxQuestionLength) {
    throw Exception("Question length should be shorter then " + std::to_string(kMaxQuestionLength));
  }
}

// A plain fill of memory that is not read again may be optimized away; SecureWipeArray is made to
// survive that.
void Wipe(std::span<std::uint8_t> bytes) { CryptoPP::SecureWipeArray(bytes.data(), bytes.size()); }

}  // namespace

TMasterKey GenerateMasterKey() {
  TMasterKey key;
  std::size_t filled = 0;
  std::array<std::uint8_t, 64> pool;
  while (filled < key.size()) {
    CryptoPP::OS_GenerateRandomBlock(false, pool.data(), pool.size());
    // Rejecting 0 and 255 keeps the remaining 254 values equally likely.
    for (std::uint8_t b : pool) {
      // The bound on `filled` matters because one pool of 64 bytes usually yields more than the 32
      // needed. Another pool is drawn only if more than half of this one was rejected.
      if (b != 0 && b != 255 && filled < key.size()) key[filled++] = b;
    }
  }
  // The pool still holds the bytes that became the key.
  Wipe(pool);
  return key;
}

std::string MasterKeyString(const TMasterKey& masterKey) {
  std::string keyString(masterKey.begin(), masterKey.end());
  keyString.push_back('\0');
  return keyString;
}

void BuildPasswordBlock(std::span<std::uint8_t, kPasswordBlockSize> block,
                        std::string_view password, std::string_view question,
                        std::string_view answer) {
  // Checked before any random bytes are drawn; the overload checks again because it can be called
  // directly.
  CheckLengths(password, question);
  TMasterKey masterKey = GenerateMasterKey();
  BuildPasswordBlock(block, password, question, answer, masterKey);
  Wipe(masterKey);
}

void BuildPasswordBlock(std::span<std::uint8_t, kPasswordBlockSize> block,
                        std::string_view password, std::string_view question,
                        std::string_view answer, const TMasterKey& masterKey) {
  CheckLengths(password, question);
  // Built aside and copied at the end, so a failure leaves the caller's block
  // as it was.
  TPasswordBlock built{};
  auto field = [&](std::size_t offset, std::size_t size) {
    return std::span<std::uint8_t>(built).subspan(offset, size);
  };

  // The CRC must be taken from the plain key, since CheckPassword compares it with a deciphered
  // candidate.
  PutU32LE(built.data() + kMasterKeyCheckOffset, Crc16(masterKey));
  auto masterKeyCipher = field(kMasterKeyCipherOffset, kMasterKeySize);
  std::copy(masterKey.begin(), masterKey.end(), masterKeyCipher.begin());
  TStringCipher(password).Encipher(masterKeyCipher);

  if (!question.empty() && !answer.empty()) {
    auto questionCipher = field(kQuestionCipherOffset, kMaxQuestionLength);
    PutPadded(questionCipher, question);
    TStringCipher(QuestionKey()).Encipher(questionCipher);

    auto passwordCipher = field(kPasswordCipherOffset, kMaxPasswordLength);
    PutPadded(passwordCipher, password);
    // The cipher works in place, so the CRC over all 32 padded bytes has to come before Encipher.
    PutU32LE(built.data() + kPasswordCheckOffset, Crc16(passwordCipher));
    TStringCipher(answer).Encipher(passwordCipher);
  }
  std::copy(built.begin(), built.end(), block.begin());
  Wipe(built);
}

bool CheckPassword(std::span<const std::uint8_t, kPasswordBlockSize> block,
                   std::string_view password, std::string& keyString) {
  // An empty key would make the cipher throw, so this case returns first.
  if (password.empty()) return false;
  const auto masterKeyCipher = block.subspan<kMasterKeyCipherOffset, kMasterKeySize>();
  TMasterKey candidate;

  // Repeat the whole keyed decipherment until the minimum time has passed, so
  // the delay costs a guesser real work and not just a sleep.
  const auto start = std::chrono::steady_clock::now();
  do {
    // Decipher overwrites `candidate`, so each round starts again from the stored bytes.
    std::copy(masterKeyCipher.begin(), masterKeyCipher.end(), candidate.begin());
    TStringCipher(password).Decipher(candidate);
  } while (std::chrono::steady_clock::now() - start <= kMinimumCheckTime);

  std::copy(masterKeyCipher.begin(), masterKeyCipher.end(), candidate.begin());
  TStringCipher(password).Decipher(candidate);
  keyString = MasterKeyString(candidate);
  // All 32 stored bits are compared, so a check field with a nonzero upper half is refused.
  const bool accepted = Crc16(candidate) == GetU32LE(block.data() + kMasterKeyCheckOffset);
  Wipe(candidate);
  return accepted;
}

const std::string& QuestionKey() { return QuestionKeySetting(); }

void SetQuestionKey(std::string key) {
  // Testing before the assignment keeps the previous key in force when the new one is refused.
  if (key.empty()) throw ECipherException("Cipher - key string is empty");
  QuestionKeySetting() = std::move(key);
}

}  // namespace bp

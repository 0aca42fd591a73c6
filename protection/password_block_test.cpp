/*
 * Tests building and checking of password blocks, including the recovery fields and the length
 * limits. Most tests pass a fixed master key to get repeatable bytes; the others use random keys
 * and look only at properties such as difference or range. Fields are copied out of a block and
 * deciphered separately to show what was stored. The question key is process-wide, so the test
 * that changes it must put it back. Each check of a non-empty password lasts over a quarter of a
 * second, which dominates the running time.
 */
#include "protection/password_block.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/byte_order.h"
#include "protection/cipher.h"
#include "protection/crc.h"

namespace bp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes run from 1 to 1 + 31 * 7 = 218, so they stay within the 1 to 254 range of real master
// keys.
TMasterKey FixedKey() {
  TMasterKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(1 + i * 7);
  return key;
}

// Returns a copy, so a test can decipher the field in place and leave the block intact.
Bytes Field(const TPasswordBlock& block, std::size_t offset, std::size_t size) {
  return Bytes(block.begin() + offset, block.begin() + offset + size);
}

// `text` must not be longer than `size`; the copy does not check.
Bytes Padded(std::string_view text, std::size_t size) {
  Bytes out(size, 0);
  std::copy(text.begin(), text.end(), out.begin());
  return out;
}

TEST(PasswordBlock, RightPasswordGivesTheMasterKeyStringWrongOneIsRefused) {
  // Left uninitialized on purpose of the later checks: the zero fields seen below must have been
  // written by the build itself.
  TPasswordBlock block;
  BuildPasswordBlock(block, "correct horse", "", "", FixedKey());
  // Comparing the full 32-bit field also shows that the CRC is zero-extended.
  EXPECT_EQ(GetU32LE(block.data() + kMasterKeyCheckOffset), Crc16(FixedKey()));

  std::string keyString;
  EXPECT_TRUE(CheckPassword(block, "correct horse", keyString));
  EXPECT_EQ(keyString, MasterKeyString(FixedKey()));
  ASSERT_EQ(keyString.size(), kKeyStringSize);
  EXPECT_EQ(keyString.back(), '\0');

  // A wrong password still yields a 33-byte key string, just not the right one.
  keyString.clear();
  // Only the last letter differs. The string was cleared just before, so its size afterwards shows
  // that the failed check filled it.
  EXPECT_FALSE(CheckPassword(block, "correct horsf", keyString));
  EXPECT_EQ(keyString.size(), kKeyStringSize);
  EXPECT_NE(keyString, MasterKeyString(FixedKey()));

  // Without question and answer, their fields stay zero.
  EXPECT_EQ(Field(block, kPasswordCipherOffset, kMaxPasswordLength), Bytes(kMaxPasswordLength, 0));
  EXPECT_EQ(GetU32LE(block.data() + kPasswordCheckOffset), 0u);
  EXPECT_EQ(Field(block, kQuestionCipherOffset, kMaxQuestionLength), Bytes(kMaxQuestionLength, 0));
}

TEST(PasswordBlock, EmptyPasswordNeitherBuildsNorChecks) {
  TPasswordBlock block{};
  // An empty password passes the length checks and fails only in the cipher, after work on the
  // block has begun. The zeros compared next show that this work happens on a separate copy.
  EXPECT_THROW(BuildPasswordBlock(block, "", "", ""), ECipherException);
  EXPECT_EQ(block, TPasswordBlock{});
  std::string keyString = "untouched";
  EXPECT_FALSE(CheckPassword(block, "", keyString));
  EXPECT_EQ(keyString, "untouched");
}

TEST(PasswordBlock, SamePasswordTwiceGivesDifferentMasterKeys) {
  TPasswordBlock a, b;
  BuildPasswordBlock(a, "same", "", "");
  BuildPasswordBlock(b, "same", "", "");
  // The password is the same, so the difference comes from the random master key alone.
  EXPECT_NE(Field(a, kMasterKeyCipherOffset, kMasterKeySize),
            Field(b, kMasterKeyCipherOffset, kMasterKeySize));
  std::string keyA, keyB;
  ASSERT_TRUE(CheckPassword(a, "same", keyA));
  ASSERT_TRUE(CheckPassword(b, "same", keyB));
  EXPECT_NE(keyA, keyB);
  // `pageA` is initialized before `pageB` copies it, so both pages start equal and any difference
  // afterwards is due to the keys.
  Bytes pageA(4064, 0x42), pageB = pageA;
  Encipher(keyA, pageA);
  Encipher(keyB, pageB);
  EXPECT_NE(pageA, pageB);
}

TEST(PasswordBlock, LengthLimitsCountBytes) {
  struct Case {
    std::size_t passwordLength;
    std::size_t questionLength;
    const char* error;  // nullptr: accepted
  };
  // The limits themselves, 32 and 100, are accepted and one byte more is refused. The 33/101 row
  // pins down which message comes first when both are too long.
  const Case cases[] = {
      {32, 100, nullptr},
      {33, 0, "Password length should be shorter then 32"},
      {33, 101, "Password length should be shorter then 32"},
      {1, 101, "Question length should be shorter then 100"},
  };
  for (const Case& c : cases) {
    TPasswordBlock block{};
    const std::string password(c.passwordLength, 'p');
    const std::string question(c.questionLength, 'q');
    if (!c.error) {
      // An answer is given, so the longest question really passes through padding and encipherment
      // and does not just clear the length check.
      EXPECT_NO_THROW(BuildPasswordBlock(block, password, question, "answer"));
      continue;
    }
    // Handlers are tried in order, so a cipher error is singled out before the general one, whose
    // text is then compared.
    try {
      BuildPasswordBlock(block, password, question, "answer");
      ADD_FAILURE() << "accepted " << c.passwordLength << "/" << c.questionLength;
    } catch (const ECipherException&) {
      ADD_FAILURE() << "wrong error type";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(block, TPasswordBlock{}) << "a refused build must write nothing";
  }
  // 32 characters are a usable password.
  TPasswordBlock block;
  // The password fills its field completely, with no padding; the right length must still check
  // out.
  BuildPasswordBlock(block, std::string(32, 'x'), "", "", FixedKey());
  std::string keyString;
  EXPECT_TRUE(CheckPassword(block, std::string(32, 'x'), keyString));
}

TEST(PasswordBlock, AnswerRecoversThePasswordAndQuestionKeyTheQuestion) {
  const std::string password = "pw", question = "Name of the first cat?", answer = "Tom";
  TPasswordBlock block;
  BuildPasswordBlock(block, password, question, answer, FixedKey());

  Bytes passwordField = Field(block, kPasswordCipherOffset, kMaxPasswordLength);
  EXPECT_NE(passwordField, Padded(password, kMaxPasswordLength));
  // Deciphering happens in place on the copied field. The result includes the zero padding, which
  // the stored CRC covers too, so the next two checks compare all 32 bytes.
  Decipher(answer, passwordField);
  EXPECT_EQ(passwordField, Padded(password, kMaxPasswordLength));
  EXPECT_EQ(GetU32LE(block.data() + kPasswordCheckOffset), Crc16(passwordField));

  // 100 bytes: six whole blocks and a 4-byte tail.
  Bytes questionField = Field(block, kQuestionCipherOffset, kMaxQuestionLength);
  Decipher(QuestionKey(), questionField);
  EXPECT_EQ(questionField, Padded(question, kMaxQuestionLength));

  // A question without an answer (or the reverse) leaves the fields zero.
  TPasswordBlock noAnswer;
  BuildPasswordBlock(noAnswer, password, question, "", FixedKey());
  EXPECT_EQ(Field(noAnswer, kPasswordCipherOffset, kMaxPasswordLength),
            Bytes(kMaxPasswordLength, 0));
  EXPECT_EQ(GetU32LE(noAnswer.data() + kPasswordCheckOffset), 0u);
  EXPECT_EQ(Field(noAnswer, kQuestionCipherOffset, kMaxQuestionLength),
            Bytes(kMaxQuestionLength, 0));
  // The first 32 bytes hold the enciphered master key. With the same password and key they must
  // match whether or not an answer was given.
  EXPECT_EQ(Field(noAnswer, 0, kPasswordCipherOffset), Field(block, 0, kPasswordCipherOffset));
}

TEST(PasswordBlock, QuestionKeyIsASettingWithA17CharacterDefault) {
  // This has to be a copy: QuestionKey returns a reference to the live setting, which would change
  // along with SetQuestionKey and leave nothing to restore.
  const std::string original = QuestionKey();
  EXPECT_EQ(original.size(), 17u);
  TPasswordBlock before, after;
  BuildPasswordBlock(before, "pw", "q", "a", FixedKey());
  SetQuestionKey("another question key");
  BuildPasswordBlock(after, "pw", "q", "a", FixedKey());
  // Restored before the comparisons, so a failed expectation cannot leave the changed key to later
  // tests.
  SetQuestionKey(original);
  EXPECT_NE(Field(before, kQuestionCipherOffset, kMaxQuestionLength),
            Field(after, kQuestionCipherOffset, kMaxQuestionLength));
  EXPECT_THROW(SetQuestionKey(""), ECipherException);
  EXPECT_EQ(QuestionKey(), original);
}

TEST(PasswordBlock, MasterKeyBytesAvoidZeroAnd255) {
  std::set<TMasterKey> keys;
  std::set<std::uint8_t> seen;
  // 200 keys of 32 bytes make 6400 draws, so each of the 254 values is expected about 25 times. A
  // repeated key would leave `keys` with fewer than 200 entries.
  for (int i = 0; i < 200; ++i) {
    const TMasterKey key = GenerateMasterKey();
    keys.insert(key);
    seen.insert(key.begin(), key.end());
  }
  EXPECT_EQ(keys.size(), 200u);
  EXPECT_FALSE(seen.count(0));
  EXPECT_FALSE(seen.count(255));
  // 6400 draws over 254 values: every value shows up unless the source is biased.
  EXPECT_EQ(seen.size(), 254u);
}

}  // namespace
}  // namespace bp

/*
 * Protects a single record buffer in place. Encoding stores a checksum of the clear data area in
 * the trailer and then enciphers that area; decoding reverses the cipher and recomputes the
 * checksum to compare with the stored one. Cipher failures are rethrown under the engine's own
 * messages.
 */
#include "engine/record_cipher.h"

#include <span>

#include "engine/record_format.h"
#include "platform/errors.h"
#include "protection/checksum_text.h"
#include "protection/cipher.h"

namespace bp {

// A length of 0 is accepted as long as the buffer is not null.
void CountBufferCrc(const std::uint8_t* buffer, std::int32_t length, std::string& checksum) {
  if (buffer == nullptr || length < 0)
    throw Exception("Error in TVizaDataManager.CountBufferCrc - crc calc error, encoding");
  checksum = Crc32Text(buffer, static_cast<std::size_t>(length));
}

void ChangeBufferEncryption(std::uint8_t* buffer, const TTableLayout& layout,
                            const std::string& password, bool encode) {
  if (buffer == nullptr)
    throw Exception("Error in TVizaDataManager.ChangeBufferEncryption - buffer 0 pointer.");
  const std::span<std::uint8_t> record(buffer, static_cast<std::size_t>(layout.RecordSize));
  const auto data_size = static_cast<std::size_t>(layout.DataSize);
  if (encode) {
    std::string crc;
    // The checksum must be taken before Encipher runs, since decoding compares it with the
    // deciphered bytes.
    CountBufferCrc(buffer, layout.DataSize, crc);
    SetRecordChecksum(record, layout, crc);
    try {
      Encipher(password, buffer, data_size);
    } catch (const std::exception&) {
      throw Exception("Error in TVizaDataManager.ChangeBufferEncryption - encoding error.");
    }
    return;
  }
  try {
    Decipher(password, buffer, data_size);
  } catch (const std::exception&) {
    throw Exception("Error in TVizaDataManager.ChangeBufferEncryption - decoding error.");
  }
  std::string stored;
  std::string computed;
  try {
    CountBufferCrc(buffer, layout.DataSize, computed);
  } catch (const std::exception&) {
    throw Exception(
        "Error in TVizaDataManager.ChangeBufferEncryption - crc calc error, decoding 2");
  }
  // A missing or malformed stored checksum counts as a mismatch too. The data area has already
  // been deciphered by now, so a caller that catches this must not take the buffer for the
  // enciphered record.
  if (!GetRecordChecksum(record, layout, stored) || stored != computed.substr(0, stored.size()))
    throw Exception("Error in TVizaDataManager.ChangeBufferEncryption - crc error, decoding");
}

}  // namespace bp

// Per-record protection of encrypted tables. Only the data area is
// enciphered, each record on its own from the cipher's initial state, under
// the table password; the clear trailer carries the Base64 CRC-32 of the
// clear data area so a wrong password or a damaged record is noticed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/table_format.h"

namespace bp {

// Encode: store the checksum of the data area, then encipher the data area.
// Decode: decipher the data area, then require the stored checksum to match.
// Throws the engine's messages; a null buffer is refused.
void ChangeBufferEncryption(std::uint8_t* buffer, const TTableLayout& layout,
                            const std::string& password, bool encode);

// The checksum text of the first `length` bytes of buffer.
void CountBufferCrc(const std::uint8_t* buffer, std::int32_t length, std::string& checksum);

}  // namespace bp

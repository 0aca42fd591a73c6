// Byte streams: the one interface through which BLOB values, tree streams and
// note bodies are read and written, and a stream over memory.
//
// Read and Write move the position by the bytes they transfer and return that
// count (a read at the end returns 0). Seek takes an origin (kSeekBegin,
// kSeekCurrent, kSeekEnd) and returns the new position; a seek before 0 stops
// at 0. Writing past the end of a memory stream grows it; seeking past the end
// is allowed and the gap is filled with zeros by the next write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bp {

inline constexpr int kStreamSeekBegin = 0;
inline constexpr int kStreamSeekCurrent = 1;
inline constexpr int kStreamSeekEnd = 2;

class TStream {
 public:
  virtual ~TStream() = default;
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
  virtual std::int64_t Size() = 0;
  std::int64_t Position() { return Seek(0, kStreamSeekCurrent); }

  // Everything from the current position to the end.
  std::vector<std::uint8_t> ReadToEnd();
  // Writes all of bytes or throws Exception ("Stream write error").
  void WriteAll(std::span<const std::uint8_t> bytes);
};

// A stream over a growable byte vector it owns.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }

  // Cuts or extends (with zeros) the content; the position stays unless it
  // would lie past the new end.
  void SetSize(std::int64_t size);
  void Clear() {
    bytes_.clear();
    position_ = 0;
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

}  // namespace bp

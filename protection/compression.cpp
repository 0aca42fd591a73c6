#include "protection/compression.h"

#include <zlib.h>

#include <algorithm>
#include <exception>

#include "platform/errors.h"
#include "protection/ppmd_chunks.h"

namespace bp {
namespace {

// Deflate parameters of mode 1; part of the format (equal input, equal bytes).
constexpr int kZlibLevel = 1;
constexpr int kZlibWindowBits = 15;
constexpr int kZlibMemoryLevel = 8;

// Output buffers are sized and grown in steps of this many bytes.
constexpr std::size_t kGrowStep = 256;

// BLOB values and maps are at most this large (sizes are signed 32-bit on
// disk); a stream that would inflate past it is refused rather than allowed
// to claim unbounded memory.
constexpr std::size_t kMaxBufferSize = 0x7FFFFFFF;

// Upper bound of deflate's expansion ratio (the format's limit is 1032:1).
constexpr std::size_t kMaxInflateRatio = 1040;

std::size_t RoundUpToStep(std::size_t n) { return (n + kGrowStep - 1) / kGrowStep * kGrowStep; }

class Deflater {
 public:
  bool Init() {
    ready_ = deflateInit2(&stream_, kZlibLevel, Z_DEFLATED, kZlibWindowBits, kZlibMemoryLevel,
                          Z_DEFAULT_STRATEGY) == Z_OK;
    return ready_;
  }
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

class Inflater {
 public:
  bool Init() {
    ready_ = inflateInit2(&stream_, kZlibWindowBits) == Z_OK;
    return ready_;
  }
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

bool ZlibCompress(const std::uint8_t* inBuf, std::size_t inSize, std::vector<std::uint8_t>& out) {
  if (inSize > kMaxBufferSize) return false;
  Deflater deflater;
  if (!deflater.Init()) return false;
  z_stream& zs = deflater.stream();
  // Slightly more than the input: incompressible data still fits in one go.
  out.resize(RoundUpToStep(inSize + inSize / 10 + 12));
  zs.next_in = const_cast<Bytef*>(inBuf);
  zs.avail_in = static_cast<uInt>(inSize);
  for (;;) {
    zs.next_out = out.data() + zs.total_out;
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    const int rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || zs.avail_out != 0) return false;
    if (out.size() + kGrowStep > kMaxBufferSize) return false;
    out.resize(out.size() + kGrowStep);
  }
  out.resize(zs.total_out);
  return !out.empty();
}

bool ZlibDecompress(const std::uint8_t* inBuf, std::size_t inSize, std::vector<std::uint8_t>& out,
                    std::size_t expected) {
  if (inSize > kMaxBufferSize || expected > kMaxBufferSize) return false;
  Inflater inflater;
  if (!inflater.Init()) return false;
  z_stream& zs = inflater.stream();
  // A stream that is longer than expected gets room in steps of the input
  // size, so that its true length can be reported.
  const std::size_t growStep = inSize > 0 ? RoundUpToStep(inSize) : kGrowStep;
  // Deflate cannot expand data more than about 1032-fold, so a damaged
  // expected size never makes us claim more memory than the input can fill.
  out.resize(std::min(expected, RoundUpToStep(inSize * kMaxInflateRatio)));
  zs.next_in = const_cast<Bytef*>(inBuf);
  zs.avail_in = static_cast<uInt>(inSize);
  for (;;) {
    zs.next_out = out.data() + zs.total_out;
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;  // corrupt data, dictionary, memory
    if (zs.avail_out != 0) {
      // Output room is left, so inflate stopped for lack of input: the
      // stream is truncated.
      if (rc == Z_BUF_ERROR || zs.avail_in == 0) return false;
      continue;
    }
    if (out.size() + growStep > kMaxBufferSize) return false;
    out.resize(out.size() + growStep);
  }
  out.resize(zs.total_out);
  return !out.empty();
}

}  // namespace

bool aaCompressBuffer(const std::uint8_t* inBuf, std::size_t inSize,
                      std::vector<std::uint8_t>& outBuf, int mode) {
  if (inBuf == nullptr) throw Exception("aaCompressBuffer - inBuf = nil");
  bool ok = false;
  try {
    switch (mode) {
      case clFastest:
        ok = ZlibCompress(inBuf, inSize, outBuf);
        break;
      case clDefault:
      case clMax:
        ok = PpmdCompressChunks(inBuf, inSize, outBuf, static_cast<TCompressionLevel>(mode)) &&
             !outBuf.empty();
        break;
      default:
        break;
    }
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) outBuf.clear();
  return ok;
}

bool aaDecompressBuffer(const std::uint8_t* inBuf, std::size_t inSize,
                        std::vector<std::uint8_t>& outBuf, int mode, std::size_t& size) {
  const std::size_t expected = size;
  bool ok = false;
  if (expected > 0 && inBuf != nullptr) {
    try {
      switch (mode) {
        case clFastest:
          ok = ZlibDecompress(inBuf, inSize, outBuf, expected);
          break;
        case clDefault:
        case clMax: {
          std::size_t produced = expected;
          ok = PpmdDecompressChunks(inBuf, inSize, outBuf, static_cast<TCompressionLevel>(mode),
                                    produced) &&
               produced > 0 && produced == outBuf.size();
          break;
        }
        default:
          break;
      }
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok) outBuf.clear();
  size = outBuf.size();
  return ok;
}

}  // namespace bp

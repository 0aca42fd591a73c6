// `bpn compress` and `bpn decompress`: the BLOB compression modes of the
// table engine over a file or standard input, result on standard output.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "platform/file.h"
#include "protection/compression.h"

namespace bp::cli {
namespace {

constexpr int kUsageError = 2;

struct Options {
  int mode = -1;
  std::optional<std::size_t> size;
  std::string file;  // empty: standard input
};

bool ParseNumber(const std::string& text, std::size_t& value) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::stoull(text);
  return true;
}

// Parses "--mode N [--size N] [FILE]"; false on anything else.
bool ParseOptions(const std::vector<std::string>& args, bool with_size, Options& opt) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::size_t value = 0;
    if (args[i] == "--mode" && i + 1 < args.size()) {
      if (!ParseNumber(args[++i], value) || value < 1 || value > 3) return false;
      opt.mode = static_cast<int>(value);
    } else if (with_size && args[i] == "--size" && i + 1 < args.size()) {
      if (!ParseNumber(args[++i], value)) return false;
      opt.size = value;
    } else if (opt.file.empty() && !args[i].empty() && args[i][0] != '-') {
      opt.file = args[i];
    } else {
      return false;
    }
  }
  return opt.mode > 0 && (!with_size || opt.size);
}

bool ReadInput(const std::string& file, std::vector<std::uint8_t>& bytes) {
  if (!file.empty()) return ReadWholeFile(file, bytes);
  bytes.assign(std::istreambuf_iterator<char>(std::cin), {});
  return !std::cin.bad();
}

bool WriteOutput(const std::vector<std::uint8_t>& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
         std::fflush(stdout) == 0;
}

const char kCompressUsage[] = "  bpn compress --mode 1|2|3 [FILE]\n";
const char kDecompressUsage[] = "  bpn decompress --mode 1|2|3 --size N [FILE]\n";

int Compress(const std::vector<std::string>& args) {
  Options opt;
  if (!ParseOptions(args, false, opt)) {
    std::cerr << "usage:\n" << kCompressUsage;
    return kUsageError;
  }
  std::vector<std::uint8_t> in;
  if (!ReadInput(opt.file, in)) return Fail("cannot read \"" + opt.file + "\"");
  std::vector<std::uint8_t> out;
  // A nil buffer is an error of its own; empty input still has an address.
  static const std::uint8_t kEmpty = 0;
  if (!aaCompressBuffer(in.empty() ? &kEmpty : in.data(), in.size(), out, opt.mode))
    return Fail("compression failed in mode " + std::to_string(opt.mode));
  if (!WriteOutput(out)) return Fail("cannot write the output");
  return 0;
}

int Decompress(const std::vector<std::string>& args) {
  Options opt;
  if (!ParseOptions(args, true, opt)) {
    std::cerr << "usage:\n" << kDecompressUsage;
    return kUsageError;
  }
  std::vector<std::uint8_t> in;
  if (!ReadInput(opt.file, in)) return Fail("cannot read \"" + opt.file + "\"");
  std::vector<std::uint8_t> out;
  std::size_t size = *opt.size;
  static const std::uint8_t kEmpty = 0;
  if (!aaDecompressBuffer(in.empty() ? &kEmpty : in.data(), in.size(), out, opt.mode, size))
    return Fail("decompression failed in mode " + std::to_string(opt.mode));
  // A stream of another length than --size says is a wrong size or damaged
  // data; passing on what came out would hide that.
  if (size != *opt.size)
    return Fail("the data holds " + std::to_string(size) + " bytes, not the " +
                std::to_string(*opt.size) + " that --size gives");
  if (!WriteOutput(out)) return Fail("cannot write the output");
  return 0;
}

BPN_COMMAND("compress", "compress a file as a BLOB value (mode 1 zlib, 2 and 3 PPMd)",
            kCompressUsage, Compress);
BPN_COMMAND("decompress", "decompress a BLOB value of known plain size", kDecompressUsage,
            Decompress);

}  // namespace
}  // namespace bp::cli

// `bpn compress` and `bpn decompress`: the BLOB compression modes of the
// table engine over a file or standard input, result on standard output.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_io.h"
#include "cli/command.h"
#include "platform/file.h"
#include "protection/compression.h"

namespace bp::cli {
namespace {

struct Options {
  int mode = -1;
  std::size_t size = 0;
  std::string file;  // "-": standard input
};

std::size_t ParseNumber(const std::string& option, const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError(option + " needs a number, not \"" + text + "\"");
  return std::stoull(text);
}

// "--mode N [--size N] [FILE]"; --size only (and always) with_size.
Options ParseOptions(const std::string& name, const std::vector<std::string>& args,
                     bool with_size) {
  const ParsedArgs p = ParseArgs(args, with_size ? std::vector<std::string>{"--mode", "--size"}
                                                 : std::vector<std::string>{"--mode"});
  NeedPositional(p, 0, 1, name);
  Options opt;
  if (!p.Has("--mode")) throw UsageError(name + ": --mode is required");
  const std::size_t mode = ParseNumber("--mode", p.options.at("--mode"));
  if (mode < 1 || mode > 3) throw UsageError(name + ": --mode is 1, 2 or 3");
  opt.mode = static_cast<int>(mode);
  if (with_size) {
    if (!p.Has("--size")) throw UsageError(name + ": --size is required");
    opt.size = ParseNumber("--size", p.options.at("--size"));
  }
  opt.file = p.positional.empty() ? "-" : p.positional[0];
  return opt;
}

const char kCompressUsage[] = "  bpn compress --mode 1|2|3 [FILE]\n";
const char kDecompressUsage[] = "  bpn decompress --mode 1|2|3 --size N [FILE]\n";

int Compress(const std::vector<std::string>& args) {
  const Options opt = ParseOptions("compress", args, false);
  const std::vector<std::uint8_t> in = ReadInput(opt.file);
  std::vector<std::uint8_t> out;
  // A nil buffer is an error of its own; empty input still has an address.
  static const std::uint8_t kEmpty = 0;
  if (!aaCompressBuffer(in.empty() ? &kEmpty : in.data(), in.size(), out, opt.mode))
    return Fail("compression failed in mode " + std::to_string(opt.mode));
  WriteOutput("-", out);
  return kExitOk;
}

int Decompress(const std::vector<std::string>& args) {
  const Options opt = ParseOptions("decompress", args, true);
  const std::vector<std::uint8_t> in = ReadInput(opt.file);
  std::vector<std::uint8_t> out;
  std::size_t size = opt.size;
  static const std::uint8_t kEmpty = 0;
  if (!aaDecompressBuffer(in.empty() ? &kEmpty : in.data(), in.size(), out, opt.mode, size))
    return Fail("decompression failed in mode " + std::to_string(opt.mode));
  // A stream of another length than --size says is a wrong size or damaged
  // data; passing on what came out would hide that.
  if (size != opt.size)
    return Fail("the data holds " + std::to_string(size) + " bytes, not the " +
                std::to_string(opt.size) + " that --size gives");
  WriteOutput("-", out);
  return kExitOk;
}

}  // namespace

Command CompressCommand() {
  return {"compress", "compress a file as a BLOB value (mode 1 zlib, 2 and 3 PPMd)", kCompressUsage,
          Compress};
}
Command DecompressCommand() {
  return {"decompress", "decompress a BLOB value of known plain size", kDecompressUsage,
          Decompress};
}

}  // namespace bp::cli

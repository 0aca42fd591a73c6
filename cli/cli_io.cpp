/*
 * Moves whole inputs and outputs between a command and files or the standard streams, and splits
 * command lines into options and positional words. Reading and writing first decide whether the
 * path means a standard stream; named files go through the platform's whole-file helpers, the
 * streams through raw calls that are repeated after an interruption. A failed transfer leaves as
 * an Exception with the errno text, a malformed command line as a UsageError.
 */
#include "cli/cli_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file.h"

namespace bp::cli {
namespace {

bool IsStandardStream(const std::string& path) { return path.empty() || path == "-"; }

// An errno of 0 means the failing call left no reason; strerror(0) would then read like a success.
std::string Reason(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

// Writes all of data to a descriptor, retrying after interruptions and
// partial writes. Returns 0 or the errno of the failure.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // With 100 bytes to write and 60 taken, the next round starts at byte 60 with 40 left.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::vector<std::uint8_t> ReadInput(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!IsStandardStream(path)) {
    if (!ReadWholeFile(path, bytes)) {
      // errno is copied before the message is built, because the string work may overwrite it.
      const int error = errno;
      throw Exception("cannot read \"" + path + "\": " + Reason(error));
    }
    return bytes;
  }
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception("cannot read standard input: " + Reason(errno));
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

void WriteOutput(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (!IsStandardStream(path)) {
    if (!WriteWholeFile(path, bytes)) {
      const int error = errno;
      throw Exception("cannot write \"" + path + "\": " + Reason(error));
    }
    return;
  }
  // Whatever the C streams buffered goes first, so the output keeps its order.
  if (std::fflush(stdout) != 0) throw Exception("cannot write standard output: " + Reason(errno));
  if (int error = WriteAll(STDOUT_FILENO, bytes.data(), bytes.size()); error != 0)
    throw Exception("cannot write standard output: " + Reason(error));
  // A regular file (a redirection) may only report a full disk when its
  // blocks are written; pipes and terminals have nothing to sync.
  if (::fsync(STDOUT_FILENO) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
    throw Exception("cannot write standard output: " + Reason(errno));
}

// Only text.size() bytes are passed on, so no terminating zero reaches the output.
void WriteOutput(const std::string& path, std::string_view text) {
  WriteOutput(path, std::span<const std::uint8_t>(
                        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

ParsedArgs ParseArgs(const std::vector<std::string>& args,
                     const std::vector<std::string>& with_value,
                     const std::vector<std::string>& flags) {
  auto among = [](const std::vector<std::string>& names, const std::string& word) {
    return std::find(names.begin(), names.end(), word) != names.end();
  };
  ParsedArgs out;
  bool only_positional = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // This test comes first so that once "--" was seen, even a second "--" is kept as a positional
    // word.
    if (only_positional || word == "-" || word.empty() || word[0] != '-') {
      out.positional.push_back(word);
    } else if (word == "--") {
      only_positional = true;
    } else if (among(with_value, word)) {
      if (i + 1 >= args.size()) throw UsageError("option " + word + " needs a value");
      // The value is taken whatever it looks like, so "-o --mode" stores "--mode" as the value of
      // -o. Advancing i keeps it from being parsed again, and a repeated option keeps its last
      // value.
      out.options[word] = args[++i];
    } else if (among(flags, word)) {
      out.options[word] = "";
    } else {
      throw UsageError("unknown option \"" + word + "\" (put -- before a name that starts with -)");
    }
  }
  return out;
}

void NeedPositional(const ParsedArgs& args, std::size_t min, std::size_t max,
                    const std::string& context) {
  if (args.positional.size() < min || args.positional.size() > max)
    throw UsageError(context + ": wrong number of arguments");
}

}  // namespace bp::cli

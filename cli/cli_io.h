// What every `bpn` command shares: reading its input, writing its output,
// and telling a misuse of the command line from a failure of the work.
//
// Exit codes: 0 success, 1 the work failed, 2 the command line was wrong.
// A command reports a failure by throwing bp::Exception and a misuse by
// throwing UsageError; main prints either as one line "bpn: <message>" on
// standard error.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace bp::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A command line the command cannot run; the message says what is wrong.
class UsageError : public Exception {
 public:
  using Exception::Exception;
};

// The whole of a file, or of standard input for "" and "-". Throws
// Exception("cannot read ...: <reason>") on any read error.
std::vector<std::uint8_t> ReadInput(const std::string& path);

// Writes bytes to a file, or to standard output for "" and "-", and makes
// sure they left: a full disk or a closed pipe throws
// Exception("cannot write ...: <reason>") instead of passing unnoticed.
void WriteOutput(const std::string& path, std::span<const std::uint8_t> bytes);
void WriteOutput(const std::string& path, std::string_view text);

// The words of a command line split into options and positional words.
// `with_value` names the options that take a value ("--mode" takes the next
// word), `flags` those that do not. Every other word starting with "-" is
// refused as an unknown option, unless it is "-" itself (standard input or
// output) or follows "--", after which every word is positional.
struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // flags map to ""
  bool Has(const std::string& name) const { return options.count(name) != 0; }
};
ParsedArgs ParseArgs(const std::vector<std::string>& args,
                     const std::vector<std::string>& with_value = {},
                     const std::vector<std::string>& flags = {});

// Throws UsageError("<context>: wrong number of arguments") unless
// min <= positional count <= max.
void NeedPositional(const ParsedArgs& args, std::size_t min, std::size_t max,
                    const std::string& context);

}  // namespace bp::cli

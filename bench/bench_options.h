// Reading "--name=value" options for the benchmarks that take them.
//
// Each benchmark says which options it knows in a small function that tries
// them in turn on one argument; RunOptionParser walks argv, prints the usage
// line for --help (exit 0) or an unknown option (exit 2).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace bench {

class OptionArg {
 public:
  explicit OptionArg(std::string arg) : arg_(std::move(arg)) {}

  bool Is(const char* name) const { return arg_ == name; }

  // "--name=text": the text.
  bool Value(const char* name, std::string& out) const {
    const std::string prefix = std::string(name) + "=";
    if (arg_.rfind(prefix, 0) != 0) return false;
    out = arg_.substr(prefix.size());
    return true;
  }

  // "--name=N" with N a whole number that is not negative.
  bool Number(const char* name, int& out) const {
    std::string text;
    if (!Value(name, text)) return false;
    out = std::atoi(text.c_str());
    return out >= 0;
  }

  bool Seed(unsigned& out) const {
    std::string text;
    if (!Value("--seed", text)) return false;
    out = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
  }

 private:
  std::string arg_;
};

// Returns an exit code when the program should stop (help or a bad option),
// nothing when every argument was taken.
template <typename Parse>
std::optional<int> RunOptionParser(int argc, char** argv, const char* usage, Parse&& parse) {
  for (int i = 1; i < argc; ++i) {
    const OptionArg arg(argv[i]);
    const bool help = arg.Is("--help");
    if (help || !parse(arg)) {
      std::fprintf(help ? stdout : stderr, "%s\n", usage);
      return help ? 0 : 2;
    }
  }
  return std::nullopt;
}

}  // namespace bench

// `bpn compress` / `bpn decompress` run as a program: files and pipes,
// exit codes on failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "testing/process_runner.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

// Runs bpn with standard input and output from and to the files given and
// returns its exit code.
int Bpn(const std::vector<std::string>& args, const std::string& in = "/dev/null",
        const std::string& out = "/dev/null") {
  testing_process::RunOptions options;
  options.stdin_path = in;
  options.stdout_path = out;
  return testing_process::RunProcess(BPN_EXE, args, options).code;
}

class CompressCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 400; ++i) text_ += "note " + std::to_string(i % 37) + " of the tree\n";
    ASSERT_TRUE(
        WriteWholeFile(dir_.Path("plain"), std::vector<std::uint8_t>(text_.begin(), text_.end())));
  }
  std::string Read(const std::string& name) {
    std::vector<std::uint8_t> b;
    EXPECT_TRUE(ReadWholeFile(dir_.Path(name), b));
    return std::string(b.begin(), b.end());
  }
  TempDir dir_;
  std::string text_;
};

TEST_F(CompressCommand, RoundTripsThroughFilesAndPipesInEveryMode) {
  const std::string size = std::to_string(text_.size());
  for (const char* mode : {"1", "2", "3"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(
        Bpn({"compress", "--mode", mode, dir_.Path("plain")}, "/dev/null", dir_.Path("packed")), 0);
    EXPECT_LT(Read("packed").size(), text_.size() / 4);
    ASSERT_EQ(
        Bpn({"decompress", "--mode", mode, "--size", size}, dir_.Path("packed"), dir_.Path("back")),
        0);
    EXPECT_EQ(Read("back"), text_);
  }
}

TEST_F(CompressCommand, FailuresExitWithOne) {
  // Empty input cannot be compressed in the PPMd modes.
  EXPECT_EQ(Bpn({"compress", "--mode", "2"}), 1);
  // Plain text is no compressed stream.
  EXPECT_EQ(Bpn({"decompress", "--mode", "2", "--size", "100", dir_.Path("plain")}), 1);
  EXPECT_EQ(Bpn({"decompress", "--mode", "1", "--size", "0", dir_.Path("plain")}), 1);
  EXPECT_EQ(Bpn({"compress", "--mode", "2", dir_.Path("missing")}), 1);
}

TEST_F(CompressCommand, ASizeOtherThanTheDataHoldsFailsAndWritesNothing) {
  const std::string size = std::to_string(text_.size());
  for (const char* mode : {"1", "2"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(Bpn({"compress", "--mode", mode, dir_.Path("plain")}, "/dev/null",
                  dir_.Path("packed")),
              0);
    for (std::size_t wrong : {text_.size() + 1, text_.size() - 1}) {
      testing_process::RunOptions options;
      options.stdout_path = dir_.Path("back");
      const auto r = testing_process::RunProcess(
          BPN_EXE,
          {"decompress", "--mode", mode, "--size", std::to_string(wrong), dir_.Path("packed")},
          options);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(Read("back"), "");
      // Too small a size may also stop the decoder itself.
      if (wrong > text_.size()) {
        EXPECT_EQ(r.err, "bpn: the data holds " + size + " bytes, not the " +
                             std::to_string(wrong) + " that --size gives\n");
      }
    }
  }
  // An output that cannot take the result is a failure too.
  EXPECT_EQ(
      Bpn({"decompress", "--mode", "2", "--size", size}, dir_.Path("packed"), "/dev/full"), 1);
}

TEST_F(CompressCommand, MisuseShowsUsage) {
  EXPECT_EQ(Bpn({"compress", "--mode", "4"}), 2);
  EXPECT_EQ(Bpn({"decompress", "--mode", "2"}), 2);
  EXPECT_EQ(Bpn({"compress"}), 2);
}

}  // namespace
}  // namespace bp

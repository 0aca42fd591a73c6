// The program's answers before any window exists: --help, --version and the
// refusal without a display, as functions and as the real executable gives them.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <map>

namespace bp {
namespace {

TEST(StartupTest, HelpAndVersionAreAskedForBeforeAnyDoubleDash) {
  struct Case {
    std::vector<std::string> arguments;
    TStartRequest request;
  };
  // The arguments come without the program name. The "-platform" row shows that a request is found
  // behind toolkit options too.
  const Case cases[] = {
      {{}, TStartRequest::Run},
      {{"notes.bpn"}, TStartRequest::Run},
      {{"--help"}, TStartRequest::Help},
      {{"-h"}, TStartRequest::Help},
      {{"notes.bpn", "--version"}, TStartRequest::Version},
      {{"-v"}, TStartRequest::Version},
      {{"-platform", "offscreen", "--help"}, TStartRequest::Help},
      {{"--", "--help"}, TStartRequest::Run},  // a file named "--help"
      {{"--helpme"}, TStartRequest::Run},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += a + " ";
    EXPECT_EQ(StartRequest(c.arguments), c.request) << joined;
  }
  // rfind() with position 0 can match only at the start, which makes this a "starts with" check.
  EXPECT_EQ(HelpText().rfind("Usage: branchpad", 0), 0u);
  EXPECT_NE(HelpText().find("--version"), std::string::npos);
  // The full text is pinned, so a change of product name, version or build number has to be made
  // here as well.
  EXPECT_EQ(VersionText(), "branchpad (Branchpad) 1.0, build 180\n");
}

TEST(StartupTest, AWindowIsTriedOnlyWithADisplayOrAChosenPlatform) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<std::string> arguments;
    bool refused;
  };
  // Each of the three variables is enough alone, but not with an empty value, as the second row
  // shows.
  const Case cases[] = {
      {{}, {}, true},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, {}, true},
      {{{"DISPLAY", ":0"}}, {}, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, {}, false},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, {}, false},
      {{}, {"-platform", "offscreen"}, false},
      {{}, {"--platform", "vnc"}, false},
      {{}, {"-platform"}, true},  // no name follows
      {{}, {"--", "-platform", "offscreen"}, true},
  };
  for (const Case& c : cases) {
    // Returns an empty string for a variable missing from the map, as TEnvironment promises for an
    // unset one.
    const std::string reason = MissingDisplayReason(c.arguments, [&](const char* name) {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? std::string() : found->second;
    });
    EXPECT_EQ(!reason.empty(), c.refused) << reason;
    // The reason carries no line end of its own; whoever prints it adds one.
    EXPECT_EQ(reason.find('\n'), std::string::npos);
  }
}

// The executable itself: these answers must come before the toolkit starts,
// which would abort without a display.
class ProgramTest : public ::testing::Test {
 protected:
  struct Result {
    // Stays apart from real exit codes: Run() also gives -1 when the program crashed, since
    // exitCode() means nothing then.
    int status = -1;
    QString out;
    QString err;
  };
  static Result Run(const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    // Has to be set before start(), or the child would inherit the environment of the test.
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(BP_BRANCHPAD_EXECUTABLE), arguments);
    // Waits up to 30 seconds, and also fails if the program could not be started. EXPECT is needed
    // because the ASSERT macros return without a value, which this function cannot do.
    EXPECT_TRUE(process.waitForFinished(30000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }
  static QProcessEnvironment WithoutDisplay() {
    // Starts from the real environment, so that whatever else the program needs to run is still
    // there, and takes out just the variables that MissingDisplayReason() reads.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      environment.remove(QString::fromLatin1(name));
    }
    return environment;
  }
};

TEST_F(ProgramTest, HelpAndVersionPrintAndExitWithoutADisplay) {
  const Result help = Run({"--help"}, WithoutDisplay());
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.startsWith("Usage: branchpad")) << help.out.toStdString();
  // An empty error stream shows that nothing complained about the missing display on the way.
  EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();

  const Result version = Run({"--version"}, WithoutDisplay());
  EXPECT_EQ(version.status, 0);
  // Compared with the VersionText() built into this test, so program and test must be built from
  // the same version constants.
  EXPECT_EQ(version.out, QString::fromStdString(VersionText()));
}

TEST_F(ProgramTest, WithoutADisplayItSaysSoInOneLineAndExitsWithOne) {
  const Result bare = Run({}, WithoutDisplay());
  EXPECT_EQ(bare.status, 1);
  EXPECT_TRUE(bare.out.isEmpty());
  EXPECT_EQ(bare.err.count('\n'), 1) << bare.err.toStdString();
  EXPECT_TRUE(bare.err.contains("display")) << bare.err.toStdString();

  // A display that is named but cannot be reached: still one line and status 1,
  // not the toolkit's abort.
  QProcessEnvironment unreachable = WithoutDisplay();
  // A non-empty DISPLAY satisfies MissingDisplayReason(), so this refusal has to come from a later
  // step of the start. The test relies on no X server answering at :97.
  unreachable.insert("DISPLAY", ":97");
  const Result stale = Run({}, unreachable);
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.err.count('\n'), 1) << stale.err.toStdString();
  // Only the prefix is checked, so the wording may differ from that of the missing display.
  EXPECT_TRUE(stale.err.startsWith("branchpad: ")) << stale.err.toStdString();
}

}  // namespace
}  // namespace bp

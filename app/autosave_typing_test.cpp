// Typing that never pauses, into the real program on an X display, ended by
// kill -9: what was typed more than the longest wait of an unsaved change
// before the kill is on the disk.
//
// The keys come from xdotool, as from a keyboard, so the test needs an X
// server that nobody else uses: ctest runs it under xvfb-run, which hands its
// display over in BP_TYPING_DISPLAY. Without one it is skipped, so that it
// never types into a developer's desktop. The program's intervals are scaled
// down by BRANCHPAD_AUTOSAVE_SCALE to keep the run short.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <vector>

#include "app/app_paths.h"
#include "app/autosave.h"
#include "app/notebook_session.h"
#include "engine/database.h"
#include "platform/file.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

constexpr double kScale = 0.25;
constexpr int kTypingMs = static_cast<int>(12000 * kScale);
// Time for a save to be made and for keys that xdotool has sent to be read.
constexpr int kSlackMs = 500;

QString RunTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(10000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool Held(const QString& path) {
  return OpenDiskFile(path.toStdString(), fmOpenReadWrite | fmShareDenyWrite) == nullptr;
}

QString Word(int i) { return QStringLiteral("w%1 ").arg(i, 3, 10, QLatin1Char('0')); }

TEST(AutosaveTypingTest, TypingThatNeverPausesIsOnDiskButForItsLastSecondsAfterAKill) {
  const QString display = qEnvironmentVariable("BP_TYPING_DISPLAY");
  if (display.isEmpty()) GTEST_SKIP() << "needs an X server of its own in BP_TYPING_DISPLAY";
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  if (xdotool.isEmpty()) GTEST_SKIP() << "xdotool is not installed";

  TempDir dir;
  const QString path = QString::fromStdString(dir.Path("typed.bpn"));
  {
    TNotebookSession maker;
    ASSERT_TRUE(maker.New(path));
    maker.Close();
  }
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display);
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.insert(kConfigDirVariable, QString::fromStdString(dir.Path("profile")));
  environment.insert(TAutosave::kScaleVariable, QString::number(kScale));
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(BP_BRANCHPAD_EXECUTABLE), {path});
  ASSERT_TRUE(program.waitForStarted());
  QString window;
  for (int i = 0; i < 200 && (window.isEmpty() || !Held(path)); ++i) {
    QTest::qWait(50);
    window =
        RunTool(xdotool, {"search", "--onlyvisible", "--pid", QString::number(program.processId())})
            .section(QLatin1Char('\n'), 0, 0);
  }
  ASSERT_FALSE(window.isEmpty()) << "the program showed no window";
  ASSERT_TRUE(Held(path)) << "the program did not open the notebook";
  // No window manager: give the window the keyboard directly. The program
  // puts the caret into the note when it opens it.
  RunTool(xdotool, {"windowfocus", "--sync", window});
  QTest::qWait(300);

  // Word after word, each a few keys 40 ms apart and the next one at once.
  QString typed;
  std::vector<qint64> done;  // when each word's last key was sent
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kTypingMs) {
    const QString word = Word(static_cast<int>(done.size()));
    RunTool(xdotool, {"type", "--delay", "40", word});
    done.push_back(clock.elapsed());
    typed += word;
  }
  program.kill();
  const qint64 killed = clock.elapsed();
  ASSERT_TRUE(program.waitForFinished(10000));

  TNotebookSession reader;
  ASSERT_TRUE(reader.Open(path));
  const QString note = QString::fromStdString(reader.CurrentNote().doc.PlainText());
  reader.Close();
  aaShutdownEngine();
  const QString saved = note.left(note.indexOf(QStringLiteral("Date: ")));
  ASSERT_TRUE(typed.startsWith(saved)) << "saved: " << saved.toStdString();
  const int max_age = static_cast<int>(TAutosave::kMaxAgeMs * kScale);
  int whole = 0;
  while (whole < static_cast<int>(done.size()) && saved.contains(Word(whole))) ++whole;
  std::printf("typed %zu words in %lld ms, killed at %lld ms; %d whole words on disk%s\n",
              done.size(), static_cast<long long>(done.back()), static_cast<long long>(killed),
              whole,
              whole > 0 ? qPrintable(QStringLiteral(", the last one typed %1 ms before the kill")
                                         .arg(killed - done[static_cast<size_t>(whole - 1)]))
                        : "");
  for (size_t i = 0; i < done.size(); ++i) {
    if (done[i] < killed - max_age - kSlackMs) {
      EXPECT_LT(static_cast<int>(i), whole)
          << "word " << i << " was typed " << killed - done[i] << " ms before the kill";
    }
  }
}

}  // namespace
}  // namespace bp

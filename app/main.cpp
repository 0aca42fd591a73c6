#include <QApplication>
#include <QByteArray>
#include <QList>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/app_paths.h"
#include "app/artwork.h"
#include "app/autosave.h"
#include "app/form_main.h"
#include "app/startup.h"
#include "platform/version.h"

namespace {

// The toolkit's messages while it connects to the display. When it cannot, it
// writes a page of advice and aborts; the program says it in one line and exits
// with status 1 instead. When it can, what it said is passed on as usual.
struct DisplayConnection {
  static inline QtMessageHandler previous = nullptr;
  static inline QList<std::pair<QtMsgType, QString>> held;
  static inline std::vector<QByteArray> categories;  // keeps the category texts alive

  static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
      QString reason;
      for (const auto& [heldType, text] : held) {
        if (heldType != QtDebugMsg && !text.isEmpty()) {
          reason = text.section(QLatin1Char('\n'), 0, 0);
          break;
        }
      }
      std::fprintf(stderr, "branchpad: cannot open a display to show the window on%s\n",
                   reason.isEmpty() ? "" : qPrintable(QStringLiteral(" (%1)").arg(reason)));
      std::fflush(stderr);
      std::_Exit(1);
    }
    categories.emplace_back(context.category ? context.category : "default");
    held.append({type, message});
  }

  static void Start() { previous = qInstallMessageHandler(&Hold); }

  static void Done() {
    qInstallMessageHandler(previous);
    for (qsizetype i = 0; i < held.size(); ++i) {
      const QMessageLogContext context(nullptr, 0, nullptr, categories[i].constData());
      if (previous) previous(held[i].first, context, held[i].second);
    }
    held.clear();
    categories.clear();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  switch (bp::StartRequest(arguments)) {
    case bp::TStartRequest::Help:
      std::fputs(bp::HelpText().c_str(), stdout);
      return 0;
    case bp::TStartRequest::Version:
      std::fputs(bp::VersionText().c_str(), stdout);
      return 0;
    case bp::TStartRequest::Run:
      break;
  }
  const std::string noDisplay = bp::MissingDisplayReason(arguments, [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  });
  if (!noDisplay.empty()) {
    std::fprintf(stderr, "%s\n", noDisplay.c_str());
    return 1;
  }

  DisplayConnection::Start();
  QApplication app(argc, argv);
  DisplayConnection::Done();
  // No application display name: the desktop would add it to every window title,
  // and the titles already say "Branchpad".
  QApplication::setApplicationName(QString::fromLatin1(bp::kProductName));
  QApplication::setApplicationVersion(QString::fromLatin1(bp::kProductVersion));
  QApplication::setWindowIcon(bp::ApplicationIcon());
  // Lets the desktop match the window to its menu entry (and so to its icon).
  QGuiApplication::setDesktopFileName(QStringLiteral("branchpad"));

  bp::TFormMain window(bp::TAppPaths::Resolve(QApplication::applicationDirPath()),
                       QApplication::arguments());
  window.show();
  // Being told to end (logout, shutdown, kill) closes the notebook as Exit does.
  bp::TerminateCleanly();
  return app.exec();
}

/*
 * Two single-shot timers both end in SaveNow, which writes only if pending_ is set and nothing
 * stands in the way. Separately, a socket pair carries termination signals from the handler into
 * the event loop, where quitting is allowed.
 */
#include "app/autosave.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>

#include "app/notebook_session.h"

namespace bp {

TAutosave::TAutosave(TNotebookSession& session, QObject* parent)
    : QObject(parent), session_(session) {
  double scale = 1.0;
  bool valid = false;
  // An unset or unreadable variable leaves the scale at 1. A value of 0.25 gives 500 and 1250 ms.
  const double asked = qEnvironmentVariable(kScaleVariable).toDouble(&valid);
  if (valid && asked >= 0.01 && asked < 1.0) scale = asked;
  idle_.setSingleShot(true);
  max_age_.setSingleShot(true);
  SetIntervals(static_cast<int>(kIdleMs * scale), static_cast<int>(kMaxAgeMs * scale));
  connect(&idle_, &QTimer::timeout, this, [this] { SaveNow(); });
  connect(&max_age_, &QTimer::timeout, this, [this] { SaveNow(); });
}

void TAutosave::SetIntervals(int idle_ms, int max_age_ms) {
  idle_.setInterval(idle_ms);
  max_age_.setInterval(max_age_ms);
}

void TAutosave::SetEnabled(bool on) {
  enabled_ = on;
  if (!on) {
    idle_.stop();
    max_age_.stop();
  }
}

void TAutosave::Changed() {
  const bool first = !pending_;
  pending_ = true;
  if (!enabled_) return;
  idle_.start();
  // pending_ can already be set while this timer is stopped, for instance by changes made while
  // autosave was off, hence the second test.
  if (first || !max_age_.isActive()) max_age_.start();
}

void TAutosave::Forget() {
  pending_ = false;
  idle_.stop();
  max_age_.stop();
}

bool TAutosave::SaveNow() {
  if (!enabled_ || !pending_ || saving_ || !session_.IsOpen()) return false;
  if (QApplication::activeModalWidget() != nullptr) {
    // A dialog may hold a half-made change; try again after it.
    idle_.start();
    return false;
  }
  saving_ = true;
  // Cleared before Save, so that a change reported during the save counts as new.
  pending_ = false;
  idle_.stop();
  max_age_.stop();
  const bool ok = session_.Save();
  saving_ = false;
  return ok;
}

namespace {

// The handler writes to [1] and the notifier reads from [0]; -1 means not yet installed.
int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const char byte = 1;
  (void)!::write(signalPipe[1], &byte, 1);
}

}  // namespace

void TerminateCleanly() {
  if (signalPipe[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  // Only async-signal-safe work in the handler: the event loop does the rest.
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    // The byte must be taken out, or the notifier would keep firing.
    char byte;
    (void)!::read(signalPipe[0], &byte, 1);
    QCoreApplication::quit();
  });
  struct sigaction action = {};
  action.sa_handler = &OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace bp

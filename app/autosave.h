// TAutosave: notes and trees reach the disk without the user saving.
//
// After a change (typing in a note, moving or editing items) the session
// saves the note being edited and the tree once the user has paused for
// kIdleMs. Typing that
// never pauses is saved as well: once the oldest unsaved change is
// kMaxAgeMs old, whatever keys come. The same happens at once when the
// program loses the focus or the session asks it to save (SaveNow). Nothing is written when nothing
// changed, while a modal dialog is up (an item being inserted has no note yet), or while no
// notebook is open. Switched off, only the usual moments save (tab change,
// close, leaving an item).
//
// TerminateCleanly makes SIGTERM, SIGINT and SIGHUP quit the event loop, so
// that the window closes the notebook as on Exit instead of dying with its
// write-behind log unwritten.
#pragma once

#include <QObject>
#include <QTimer>

namespace bp {

class TNotebookSession;

class TAutosave : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIdleMs = 2000;
  static constexpr int kMaxAgeMs = 5000;
  // Environment variable holding a factor between 0.01 and 1 by which both
  // intervals are shortened, so that tests of a running program need not wait
  // for the real ones. Nothing else reads it.
  static constexpr const char* kScaleVariable = "BRANCHPAD_AUTOSAVE_SCALE";

  // The session must outlive this object; it reports its own errors.
  explicit TAutosave(TNotebookSession& session, QObject* parent = nullptr);

  void SetEnabled(bool on);
  bool Enabled() const { return enabled_; }
  // The pause after the last change, and the longest an unsaved change waits.
  void SetIntervals(int idle_ms, int max_age_ms);
  int IdleMs() const { return idle_.interval(); }
  int MaxAgeMs() const { return max_age_.interval(); }
  // Something changed: save once the user pauses, or once the first change
  // not yet saved is kMaxAgeMs old.
  void Changed();
  // Saves now when something changed; true when it wrote.
  bool SaveNow();
  // The notebook closed or was saved by other means.
  void Forget();
  bool Pending() const { return pending_; }

 private:
  TNotebookSession& session_;
  QTimer idle_;
  // Started by the first change after a save and never restarted by later
  // ones, so that steady typing cannot put the save off for ever.
  QTimer max_age_;
  bool enabled_ = true;
  bool pending_ = false;
  bool saving_ = false;
};

// Installs the handlers of the termination signals (once per process).
void TerminateCleanly();

}  // namespace bp

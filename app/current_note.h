// TCurrentNote: the note of the focused item while the window shows it. It
// reads the note from the notes layer, keeps what the view has handed over,
// and gives the session the body to store; it never writes by itself. No
// widgets, no Qt.
//
// States:
//   closed   no note selection (no notebook, or an empty tree): nothing shows
//   missing  the focused item's note row is not there: an empty, read-only view
//   shown    the stored body shows; it is read-only until the first change
//   editing  BeginEdit made it writable; the view's changes reach this object
//            when the view hands them over (Stage) or the session asks for
//            them (Pending), and the notebook when the session stores them
//
//   Follow: any state --> closed, missing or shown (the row that is current now)
//   BeginEdit: shown --> editing (when notes can be written)
//   Stored: editing --> shown (what Pending gave is in the row now)
//
// Body() is what the view shows again on Escape: the last body handed over,
// else the stored one. A body that never changed is never written: Pending
// gives nothing unless the view handed over a body that differs from the
// stored bytes, so a note stored as plain text keeps that form until edited.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "notes/body_loader.h"
#include "notes/document.h"
#include "notes/notebook_trees.h"

namespace bp {

class TNoteRows;

class TCurrentNote {
 public:
  enum class TState { kClosed, kMissing, kShown, kEditing };

  // The view's changes since it last handed them over, as a document; nullopt
  // when it holds none. The view forgets them once taken.
  using TEditSource = std::function<std::optional<TDocument>()>;

  // `rows` must outlive this object.
  explicit TCurrentNote(TNoteRows& rows) : rows_(rows) {}
  TCurrentNote(const TCurrentNote&) = delete;
  TCurrentNote& operator=(const TCurrentNote&) = delete;

  // One view at a time: a later one takes the place of the earlier. `owner`
  // names the view, so that one going away drops only its own source.
  void SetEditSource(TEditSource source, const void* owner = nullptr) {
    source_ = std::move(source);
    source_owner_ = owner;
  }
  void DropEditSource(const void* owner) {
    if (owner == source_owner_) SetEditSource(nullptr);
  }

  TState State() const { return state_; }
  bool Editing() const { return state_ == TState::kEditing; }
  // The TEXT row ID of the note (0 unless shown or editing).
  std::int32_t Id() const { return id_; }
  // Changes whenever Follow read a note afresh, so a view can tell that it
  // must show it again even when the ID is the same (the notebook reopened).
  std::uint64_t Serial() const { return serial_; }

  // Reads which note is current in the notes layer and, when it is another
  // one than before, its stored body (dropping what was handed over for the
  // note left: the session stores that first). Engine errors pass up; the
  // state is then closed.
  void Follow();
  // Forgets the note (the notebook closes).
  void Close();

  // The body to show: the last one handed over, else the stored one.
  const std::vector<std::uint8_t>& Body() const { return staged_ ? *staged_ : stored_; }
  // Body() as a document, whatever form it was stored in.
  TLoadedBody Document() const;
  // Whether something handed over is not stored yet (the view may hold more).
  bool HasStaged() const { return staged_.has_value() && *staged_ != stored_; }

  // The first change: true when the note may be edited (it is now editing).
  bool BeginEdit();
  // The view hands its changes over (it is left, or it reloads on Escape).
  void Stage(const TDocument& doc);
  // Takes the view's changes, then gives the body to store when it differs
  // from the stored one; nullopt when nothing needs writing.
  std::optional<TNoteEdit> Pending();
  // The session stored `edit` (from Pending): it is the stored body now and
  // the note is shown again, read-only until the next change.
  void Stored(const TNoteEdit& edit);
  // The session stored everything there was (or found nothing to store).
  void EndEdit();

 private:
  TNoteRows& rows_;
  TEditSource source_;
  const void* source_owner_ = nullptr;
  TState state_ = TState::kClosed;
  std::int32_t id_ = 0;
  std::uint64_t serial_ = 0;
  std::vector<std::uint8_t> stored_;
  // What the view handed over: the body written at the next store.
  std::optional<std::vector<std::uint8_t>> staged_;
};

}  // namespace bp

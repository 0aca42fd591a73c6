#include "app/current_note.h"

#include "notes/note_body_writer.h"
#include "notes/notebook_rows.h"

namespace bp {

void TCurrentNote::Follow() {
  TState state = TState::kClosed;
  std::int32_t id = 0;
  try {
    if (rows_.Table().Active()) {
      id = rows_.CurrentNoteId();
      state = id != 0 ? TState::kShown : TState::kMissing;
    }
    if (state == state_ && id == id_) return;
    // Another note: what was handed over for the one left is the session's
    // to have stored by now.
    staged_.reset();
    stored_ = state == TState::kShown ? rows_.CurrentBody() : std::vector<std::uint8_t>{};
  } catch (...) {
    Close();
    throw;
  }
  // Editing carries over to nothing: the new note is read-only until changed.
  state_ = state;
  id_ = id;
  ++serial_;
}

void TCurrentNote::Close() {
  if (state_ != TState::kClosed) ++serial_;
  state_ = TState::kClosed;
  id_ = 0;
  stored_.clear();
  staged_.reset();
}

TLoadedBody TCurrentNote::Document() const { return LoadNoteBody(Body()); }

bool TCurrentNote::BeginEdit() {
  if (state_ == TState::kEditing) return true;
  if (state_ != TState::kShown || !rows_.CanWrite()) return false;
  state_ = TState::kEditing;
  return true;
}

void TCurrentNote::Stage(const TDocument& doc) {
  if (state_ != TState::kShown && state_ != TState::kEditing) return;
  staged_ = WriteNoteBody(doc);
}

std::optional<TNoteEdit> TCurrentNote::Pending() {
  if (source_) {
    if (std::optional<TDocument> doc = source_()) Stage(*doc);
  }
  if (!HasStaged()) return std::nullopt;
  return TNoteEdit{id_, *staged_};
}

void TCurrentNote::Stored(const TNoteEdit& edit) {
  if (edit.id != id_) return;
  stored_ = edit.body;
  // Typing may have gone on while the body was written: only what was stored
  // stops being pending.
  if (staged_ && *staged_ == stored_) staged_.reset();
  EndEdit();
}

void TCurrentNote::EndEdit() {
  if (state_ == TState::kEditing && !HasStaged()) state_ = TState::kShown;
}

}  // namespace bp

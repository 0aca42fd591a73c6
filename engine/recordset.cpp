/*
 * Drives a cursor over records whose storage is reached through virtual hooks, and wraps those
 * hooks in state checks, user events and notifications to attached links. A move settles any
 * pending edit, calls a positioning or fetch hook, updates the record and end flags, recalculates
 * calculated fields, then tells the links. Field reads and writes go back through the dataset,
 * whose state decides whether they are allowed. Post, Cancel and Delete return to browse state and
 * re-read the current record before links hear of the change. Locate and Lookup walk the same
 * cursor with notifications held back.
 */
#include "engine/recordset.h"

#include <algorithm>

#include "engine/field_values.h"
#include "platform/names.h"

namespace bp {

namespace {

[[noreturn]] void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

std::string FieldNotFound(const std::string& name) { return "Field '" + name + "' not found"; }

}  // namespace

// ---------------------------------------------------------------- TField

TField::TField(TDataSet& dataset, std::string name, TFieldType type, std::int32_t size,
               bool required, int field_no, TFieldKind kind)
    : dataset_(dataset),
      name_(std::move(name)),
      type_(type),
      size_(size),
      required_(required),
      field_no_(field_no),
      kind_(kind) {}

// Calculated fields are answered from the value stored in the field itself and never reach the
// storage hook. The empty-set test applies to browse state alone, so a new record in insert state
// can be read although no record was fetched.
TFieldValue TField::Value() const {
  const TDataSetState state = dataset_.State();
  if (state == dsInactive) DatabaseError(kSDataSetClosed);
  // A browse cursor on an empty set has no record to read.
  if (state == dsBrowse && !dataset_.HasCurrentRecord()) return std::monostate{};
  if (Calculated()) return calc_value_;
  return dataset_.GetFieldValue(*this);
}

// The storage hook runs before the modified mark is set, so a write that throws neither marks the
// record nor notifies links. A calculated field returns early, without marking the record or
// starting another recalculation, which lets OnCalcFields assign such fields without re-entering
// itself.
void TField::SetValue(const TFieldValue& value) {
  const TDataSetState state = dataset_.State();
  if (Calculated()) {
    if (state != dsCalcFields) DatabaseError("Field '" + name_ + "' cannot be modified");
    calc_value_ = value;
    return;
  }
  if (state != dsEdit && state != dsInsert) DatabaseError(kSNotEditing);
  dataset_.SetFieldValue(*this, value);
  dataset_.modified_ = true;
  dataset_.Notify(TDataSet::TLinkEvent::kRecord, this);
  if (dataset_.AutoCalcFields) dataset_.CalculateFields();
}

bool TField::IsNull() const { return std::holds_alternative<std::monostate>(Value()); }

std::int64_t TField::AsInteger() const { return FieldValueAsInteger(Value(), type_, name_); }
std::string TField::AsString() const { return FieldValueAsString(Value(), type_, name_); }
bool TField::AsBoolean() const { return FieldValueAsBoolean(Value(), type_, name_); }
double TField::AsFloat() const { return FieldValueAsFloat(Value(), type_, name_); }
DateTime TField::AsDateTime() const { return FieldValueAsDateTime(Value(), type_, name_); }

// The setters convert first and call SetValue afterwards, so a conversion that throws leaves the
// record, the modified mark and the links untouched.
void TField::SetAsInteger(std::int64_t v) { SetValue(FieldValueFromInteger(v, type_, name_)); }
void TField::SetAsString(const std::string& v) { SetValue(FieldValueFromString(v, type_, name_)); }
void TField::SetAsBoolean(bool v) { SetValue(FieldValueFromBoolean(v, type_, name_)); }
void TField::SetAsFloat(double v) { SetValue(FieldValueFromFloat(v, type_, name_)); }
void TField::SetAsDateTime(DateTime v) { SetValue(FieldValueFromDateTime(v, type_, name_)); }

// ---------------------------------------------------------------- TDataLink

TDataLink::~TDataLink() { SetDataSet(nullptr); }

// Returning early for the same dataset keeps a link from being listed twice. ActiveChanged is
// called directly rather than through Notify, so the link can pick up the new dataset's state at
// once, even while controls are disabled.
void TDataLink::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_) {
    auto& links = dataset_->links_;
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
  }
  dataset_ = dataset;
  if (dataset_) dataset_->links_.push_back(this);
  ActiveChanged();
}

// ---------------------------------------------------------------- TDataSet

TDataSet::TDataSet() = default;

// Clearing the back pointers keeps a link that outlives the dataset from later unregistering
// itself from a destroyed list. The links get no callback.
TDataSet::~TDataSet() {
  for (TDataLink* link : links_) link->dataset_ = nullptr;
}

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(kSDataSetClosed);
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(kSDataSetReadOnly);
}

// Each real state change also clears the modified mark, so code that needs the mark must read it
// before calling this.
void TDataSet::SetState(TDataSetState state) {
  if (state == state_) return;
  state_ = state;
  modified_ = false;
  Notify(TLinkEvent::kEditing);
}

// Unlike SetState, this neither notifies links nor touches the modified mark, so a short switch
// during a callback stays invisible to editors. The caller must hand the returned state to
// RestoreState, on the exception path too.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState old = state_;
  state_ = state;
  return old;
}

void TDataSet::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    Fire(BeforeOpen);
    OpenCursor();
    Fire(AfterOpen);
    if (has_record_) Fire(AfterScroll);
  } else {
    Fire(BeforeClose);
    CloseCursor();
    Fire(AfterClose);
  }
}

// Browse state is set before the first fetch because that fetch may run OnCalcFields, and reading
// a field of an inactive dataset raises an error.
void TDataSet::OpenCursor() {
  try {
    InternalOpen();
    state_ = dsBrowse;
    modified_ = false;
    FetchFirst();
  } catch (...) {
    state_ = dsInactive;
    has_record_ = false;
    // An error from closing is swallowed so that the caller receives the original failure of the
    // open.
    try {
      if (IsCursorOpen()) InternalClose();
    } catch (...) {
    }
    ClearFields();
    throw;
  }
  Notify(TLinkEvent::kActive);
}

// The state becomes inactive before the hooks run, so the dataset counts as closed even if one of
// them throws. Fields are cleared before links are told, and both happen on the failure path as
// well, after which the error is passed on.
void TDataSet::CloseCursor() {
  // A pending insert or edit is dropped without its events.
  const bool editing = state_ == dsEdit || state_ == dsInsert;
  state_ = dsInactive;
  has_record_ = false;
  eof_ = bof_ = true;
  modified_ = false;
  try {
    if (editing) InternalCancel();
    InternalClose();
  } catch (...) {
    ClearFields();
    Notify(TLinkEvent::kActive);
    throw;
  }
  ClearFields();
  Notify(TLinkEvent::kActive);
}

// Bof is set at once, while Eof is set only when nothing could be fetched, so an empty set reports
// both. No events or notifications are sent from here apart from OnCalcFields; callers add what
// they need.
void TDataSet::FetchFirst() {
  InternalFirst();
  has_record_ = GetRecord(TGetMode::kNext, false) == TGetResult::kOk;
  bof_ = true;
  eof_ = !has_record_;
  CalculateFields();
}

void TDataSet::First() {
  CheckActive();
  CheckBrowseMode();
  Fire(BeforeScroll);
  FetchFirst();
  Notify(TLinkEvent::kDataSet);
  Fire(AfterScroll);
}

void TDataSet::Last() {
  CheckActive();
  CheckBrowseMode();
  Fire(BeforeScroll);
  InternalLast();
  has_record_ = GetRecord(TGetMode::kPrior, false) == TGetResult::kOk;
  eof_ = true;
  bof_ = !has_record_;
  CalculateFields();
  Notify(TLinkEvent::kDataSet);
  Fire(AfterScroll);
}

// Eof is raised by a failed fetch, not by arriving at the last record. With three records, First
// stands on record 1, two calls reach record 3 with Eof still false, and the third call sets it.
// AfterScroll fires in that case too, but links are not told because no new record was fetched.
void TDataSet::Next() {
  CheckActive();
  CheckBrowseMode();
  if (eof_ || !has_record_) return;
  Fire(BeforeScroll);
  if (GetRecord(TGetMode::kNext, true) == TGetResult::kOk) {
    bof_ = false;
    CalculateFields();
    Notify(TLinkEvent::kScrolled);
  } else {
    eof_ = true;
  }
  Fire(AfterScroll);
}

void TDataSet::Prior() {
  CheckActive();
  CheckBrowseMode();
  if (bof_ || !has_record_) return;
  Fire(BeforeScroll);
  if (GetRecord(TGetMode::kPrior, true) == TGetResult::kOk) {
    eof_ = false;
    CalculateFields();
    Notify(TLinkEvent::kScrolled);
  } else {
    bof_ = true;
  }
  Fire(AfterScroll);
}

// A dataset with no fetched record still counts as non-empty while a new record is being inserted.
bool TDataSet::IsEmpty() {
  CheckActive();
  return !has_record_ && state_ != dsInsert;
}

// Both end flags are cleared whenever a record is found, even if it happens to be the first or
// last. A following Next or Prior therefore tries a fetch instead of returning early.
void TDataSet::Resync() {
  has_record_ = GetRecord(TGetMode::kCurrent, false) == TGetResult::kOk;
  if (!has_record_) {
    // The record that was current is gone from the set: fall back to the
    // first one, if any.
    InternalFirst();
    has_record_ = GetRecord(TGetMode::kNext, false) == TGetResult::kOk;
  }
  eof_ = bof_ = !has_record_;
  CalculateFields();
}

void TDataSet::RefreshToFirst() {
  FetchFirst();
  Notify(TLinkEvent::kDataSet);
}

void TDataSet::ScrollTo(const std::function<void()>& move) {
  CheckActive();
  CheckBrowseMode();
  Fire(BeforeScroll);
  move();
  // Unlike a resync after a change, a deliberate move must land on the
  // record asked for rather than quietly fall back to the first one.
  const TGetResult result = GetRecord(TGetMode::kCurrent, false);
  // The hook is virtual; if an override returns instead of throwing, the code below goes on with
  // no current record and both end flags set.
  if (result == TGetResult::kError) NoCurrentRecord();
  has_record_ = result == TGetResult::kOk;
  eof_ = bof_ = !has_record_;
  CalculateFields();
  Notify(TLinkEvent::kScrolled);
  Fire(AfterScroll);
}

void TDataSet::NoCurrentRecord() { DatabaseError("Record not found"); }

// Links must write their pending edits first, because doing so can set the modified mark that
// decides between Post and Cancel. If Post throws, the exception also stops the move that called
// this.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (state_ != dsEdit && state_ != dsInsert) return;
  Notify(TLinkEvent::kUpdate);
  if (modified_)
    Post();
  else
    Cancel();
}

// Repeats the operation until it succeeds or the handler stops asking for a retry. The action
// starts as daFail, so a handler that leaves it alone gets the original exception rethrown.
// Exceptions not derived from Exception bypass the handler entirely. The operation must tolerate
// being run again after a failure.
template <typename Operation>
void TDataSet::RunWithErrorEvent(const TErrorEvent& event, Operation operation) {
  for (;;) {
    try {
      operation();
      return;
    } catch (const Exception& e) {
      if (!event) throw;
      TDataAction action = TDataAction::daFail;
      event(*this, e, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw EAbort();
    }
  }
}

void TDataSet::Insert() {
  CheckActive();
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  Fire(BeforeScroll);
  InternalInitRecord();
  ClearCalcFields();
  // Insert state has to be in force before OnNewRecord runs, since the handler could not assign
  // default values to data fields otherwise.
  SetState(dsInsert);
  try {
    Fire(OnNewRecord);
  } catch (...) {
    InternalCancel();
    SetState(dsBrowse);
    Resync();
    throw;
  }
  // Defaults assigned by OnNewRecord do not count as user changes. A new record left untouched is
  // therefore cancelled, not posted, by the next move.
  modified_ = false;
  Notify(TLinkEvent::kDataSet);
  Fire(AfterInsert);
  Fire(AfterScroll);
}

void TDataSet::Edit() {
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (!has_record_) {
    Insert();
    return;
  }
  CheckCanModify();
  Fire(BeforeEdit);
  // The state changes after this hook succeeds, so a failed edit leaves the dataset in browse
  // state.
  RunWithErrorEvent(OnEditError, [this] { InternalEdit(); });
  SetState(dsEdit);
  Notify(TLinkEvent::kRecord);
  Fire(AfterEdit);
}

void TDataSet::Post() {
  CheckActive();
  if (state_ != dsEdit && state_ != dsInsert) return;
  Notify(TLinkEvent::kUpdate);
  Fire(BeforePost);
  // If this throws, the state and modified mark are left as they were, so the user can correct the
  // record and post again or cancel.
  RunWithErrorEvent(OnPostError, [this] { InternalPost(); });
  SetState(dsBrowse);
  // The posted record is fetched again; if it can no longer be read as the current one, the cursor
  // falls back to the first record.
  Resync();
  Notify(TLinkEvent::kDataSet);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  CheckActive();
  if (state_ != dsEdit && state_ != dsInsert) return;
  Fire(BeforeCancel);
  InternalCancel();
  SetState(dsBrowse);
  Resync();
  Notify(TLinkEvent::kDataSet);
  Fire(AfterCancel);
}

// In insert state there is no stored record to remove, so the call ends as a plain Cancel, without
// the delete events. Pending edits are dropped without firing BeforeCancel or AfterCancel.
void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  CheckCanModify();
  if (!has_record_) DatabaseError(kSDataSetEmpty);
  if (state_ == dsEdit) {
    // The edits of a record about to go are not worth posting.
    InternalCancel();
    SetState(dsBrowse);
  }
  Fire(BeforeDelete);
  Fire(BeforeScroll);
  RunWithErrorEvent(OnDeleteError, [this] { InternalDelete(); });
  Resync();
  Notify(TLinkEvent::kDataSet);
  Fire(AfterDelete);
  Fire(AfterScroll);
}

TField& TDataSet::AddField(std::string name, TFieldType type, std::int32_t size, bool required,
                           int field_no) {
  fields_.push_back(
      std::make_unique<TField>(*this, std::move(name), type, size, required, field_no));
  return *fields_.back();
}

TField& TDataSet::CreateField(std::string name, TFieldType type, std::int32_t size, bool required,
                              TFieldKind kind) {
  if (Active()) DatabaseError(kSDataSetOpen);
  if (FindField(name) != nullptr) DatabaseError("Duplicate field name '" + name + "'");
  fields_.push_back(
      std::make_unique<TField>(*this, std::move(name), type, size, required, -1, kind));
  // This mark makes ClearFields keep the field when the dataset closes. The field number stays -1
  // until BindField assigns one.
  fields_.back()->caller_created_ = true;
  return *fields_.back();
}

bool TDataSet::HasCallerFields() const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [](const auto& field) { return field->CallerCreated(); });
}

// Destroys the fields that opening created, so pointers and references to them end here. Fields
// made by the caller survive with their calculated value reset to NULL.
void TDataSet::ClearFields() {
  std::erase_if(fields_, [](const auto& field) { return !field->CallerCreated(); });
  for (const auto& field : fields_) field->calc_value_ = std::monostate{};
}

bool TDataSet::ClearCalcFields() {
  bool any = false;
  for (const auto& field : fields_) {
    if (!field->Calculated()) continue;
    field->calc_value_ = std::monostate{};
    any = true;
  }
  return any;
}

// Old values are cleared before the early return, so a calculated field never keeps the previous
// record's value when there is no handler or no record. With no calculated field present, the
// handler runs in the current state, where the usual rules for writing data fields apply.
// Otherwise dsCalcFields is in force, which permits writes to calculated fields and rejects writes
// to data fields.
void TDataSet::CalculateFields() {
  const bool any = ClearCalcFields();
  if (!OnCalcFields || (!has_record_ && state_ != dsInsert)) return;
  if (!any) {
    OnCalcFields(*this);
    return;
  }
  const TDataSetState old = SetTempState(dsCalcFields);
  try {
    OnCalcFields(*this);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
}

TField* TDataSet::FindField(const std::string& name) const {
  for (const auto& field : fields_)
    if (SameTextNoCase(field->FieldName(), name)) return field.get();
  return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const {
  TField* field = FindField(name);
  if (!field) DatabaseError(FieldNotFound(name));
  return *field;
}

// Marks the record modified without checking the state; only the recalculation depends on being in
// edit or insert state.
void TDataSet::FieldChanged(TField* field) {
  modified_ = true;
  Notify(TLinkEvent::kRecord, field);
  if (AutoCalcFields && (state_ == dsEdit || state_ == dsInsert)) CalculateFields();
}

void TDataSet::DisableControls() { ++disable_count_; }

// Calls nest, and just the one that brings the count to zero releases anything. Surplus calls are
// ignored. However many events were held back, at most one notification follows, and an open or
// close takes precedence over a changed record set.
void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  if (--disable_count_ > 0) return;
  const bool active = pending_active_;
  const bool changed = pending_changed_;
  pending_active_ = pending_changed_ = false;
  if (active)
    Notify(TLinkEvent::kActive);
  else if (changed)
    Notify(TLinkEvent::kDataSet);
}

void TDataSet::Notify(TLinkEvent event, TField* field) {
  // Pending edits must reach the fields even while editors are not told of
  // anything else, or a post would lose them.
  if (disable_count_ > 0 && event != TLinkEvent::kUpdate) {
    if (event == TLinkEvent::kActive)
      pending_active_ = true;
    else
      pending_changed_ = true;
    return;
  }
  // The copy keeps the loop valid when a callback attaches or detaches links, and the lookup below
  // skips links that have since been detached. A link attached during the loop is not called for
  // this event.
  const std::vector<TDataLink*> links = links_;  // a handler may detach
  for (TDataLink* link : links) {
    if (std::find(links_.begin(), links_.end(), link) == links_.end()) continue;
    switch (event) {
      case TLinkEvent::kActive:
        link->ActiveChanged();
        break;
      case TLinkEvent::kEditing:
        link->EditingChanged();
        break;
      case TLinkEvent::kRecord:
        link->RecordChanged(field);
        break;
      case TLinkEvent::kDataSet:
        link->DataSetChanged();
        break;
      case TLinkEvent::kScrolled:
        link->DataSetScrolled();
        break;
      case TLinkEvent::kUpdate:
        link->UpdateData();
        break;
    }
  }
}

std::optional<std::int32_t> TDataSet::GetBookmark() {
  if (state_ == dsInactive || !has_record_) return std::nullopt;
  return CurrentBookmark();
}

void TDataSet::GotoBookmark(const std::optional<std::int32_t>& bookmark) {
  CheckActive();
  if (!bookmark) return;
  ScrollTo([&] { InternalGotoBookmark(*bookmark); });
}

std::vector<TField*> TDataSet::FieldList(const std::string& names) const {
  std::vector<TField*> fields;
  for (const std::string& name : SplitFieldList(names)) fields.push_back(&FieldByName(name));
  return fields;
}

// Compares field by field and stops at the first mismatch; an empty field list matches any record.
// A field without a corresponding value is compared with NULL, and NULL matches only NULL.
bool TDataSet::MatchesCurrent(const std::vector<TField*>& fields,
                              const std::vector<TFieldValue>& values,
                              TLocateOptions options) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const TFieldValue have = fields[i]->Value();
    const TFieldValue& want = i < values.size() ? values[i] : TFieldValue{};
    if (std::holds_alternative<std::monostate>(want) ||
        std::holds_alternative<std::monostate>(have)) {
      if (have.index() != want.index()) return false;
      continue;
    }
    if (std::holds_alternative<std::string>(want) && !fields[i]->IsBlob()) {
      std::string a = fields[i]->AsString();
      std::string b = std::get<std::string>(want);
      // Cutting the field text to the length of the wanted text makes this a prefix test:
      // "Smithson" against "Smith" becomes "Smith" and matches. An empty wanted text matches any
      // non-NULL text.
      if (options & loPartialKey) a = a.substr(0, b.size());
      if ((options & loCaseInsensitive) ? !SameTextNoCase(a, b) : a != b) return false;
      continue;
    }
    if (std::holds_alternative<double>(want) || std::holds_alternative<double>(have)) {
      if (fields[i]->AsFloat() != FieldValueAsFloat(want, fields[i]->DataType(), "")) return false;
      continue;
    }
    // Values of different kinds always compare unequal as variants, so both are turned into text
    // under the field's type before a mismatch is declared. BLOB text also arrives here, where the
    // partial-key and case options have no effect.
    if (have != want) {
      if (FieldValueAsString(have, fields[i]->DataType(), fields[i]->FieldName()) !=
          FieldValueAsString(want, fields[i]->DataType(), fields[i]->FieldName()))
        return false;
    }
  }
  return true;
}

bool TDataSet::Locate(const std::string& key_fields, const std::vector<TFieldValue>& values,
                      TLocateOptions options) {
  CheckBrowseMode();
  // Names are resolved before the cursor moves, so an unknown field raises an error with the
  // position unchanged.
  const std::vector<TField*> fields = FieldList(key_fields);
  const std::optional<std::int32_t> start = GetBookmark();
  DisableControls();
  bool found = false;
  try {
    for (FetchFirst(); has_record_;) {
      if (MatchesCurrent(fields, values, options)) {
        found = true;
        break;
      }
      if (GetRecord(TGetMode::kNext, false) != TGetResult::kOk) break;
    }
    // With no match the walk has left the starting record, so the bookmark brings it back. Neither
    // outcome fires BeforeScroll or AfterScroll.
    if (!found && start) {
      InternalGotoBookmark(*start);
      Resync();
    } else if (found) {
      eof_ = bof_ = false;
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  // Forces one change notification when controls are released, since the fetches in the loop do
  // not notify links themselves.
  pending_changed_ = true;
  EnableControls();
  return found;
}

std::vector<TFieldValue> TDataSet::Lookup(const std::string& key_fields,
                                          const std::vector<TFieldValue>& values,
                                          const std::string& result_fields) {
  CheckBrowseMode();
  const std::vector<TField*> results = FieldList(result_fields);
  const std::optional<std::int32_t> start = GetBookmark();
  const bool had_record = has_record_;
  // This outer hold keeps the count above zero when Locate releases its own. Starting from 0 the
  // count goes 1, 2, 1, so nothing is sent before the pending flags are restored below.
  DisableControls();
  std::vector<TFieldValue> answer;
  const bool was_active = pending_active_, was_changed = pending_changed_;
  try {
    if (Locate(key_fields, values, 0)) {
      // The values are copied out while the matching record is still current, before the cursor
      // returns to its starting place.
      for (TField* field : results) answer.push_back(field->Value());
      if (start) {
        InternalGotoBookmark(*start);
        Resync();
      } else if (!had_record) {
        has_record_ = false;
      }
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  // Nothing moved in the end: editors need not hear of the walk.
  pending_active_ = was_active;
  pending_changed_ = was_changed;
  EnableControls();
  return answer;
}

}  // namespace bp

// The record-set layer: a cursor over records with one current record
// buffer, typed field objects, edit/post/cancel, events before and after
// each step and notifications to bound editors (data links). The table
// objects derive from TDataSet and supply the storage through the protected
// hooks; this layer owns the states and their rules.
//
// States and the functions behind each transition:
//
//   inactive --Open--> browse --Edit--> edit --Post/Cancel--> browse
//                      browse --Insert--> insert --Post/Cancel--> browse
//   any --Close--> inactive (a pending insert or edit is discarded)
//
// A move (First, Next, Prior, Last, RecNo, GotoBookmark) made in edit or
// insert state first posts the record when it was modified and cancels it
// otherwise. Edit on an empty dataset inserts; Delete in insert state
// cancels. While a subclass asks OnFilterRecord about a record it switches to
// the filter state, in which fields read that record instead of the current
// one.
//
// Bookmarks are record IDs; an empty optional is "no bookmark".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/blob_mode.h"
#include "engine/field_defs.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace bp {

// A field value: NULL, a whole number, a floating value (also dates and
// times, as days since 1899-12-30), a flag, 8-bit text or raw bytes, or
// 16-bit text. (The same type the record buffers' field codec uses.)
using TFieldValue =
    std::variant<std::monostate, std::int64_t, double, bool, std::string, std::u16string>;

enum TDataSetState : std::uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsFilter,
  dsCalcFields
};

// A data field reads and writes the record; a calculated field holds a value
// per current record that OnCalcFields computes after every fetch.
enum TFieldKind : std::uint8_t { fkData, fkCalculated };

// What a fetch hook is asked for and what it answers.
enum class TGetMode : std::uint8_t { kCurrent, kNext, kPrior };
enum class TGetResult : std::uint8_t { kOk, kBOF, kEOF, kError };

// What an error event handler decides.
enum class TDataAction : std::uint8_t { daFail, daAbort, daRetry };

// Locate options, as a bit set.
enum TLocateOption : std::uint8_t { loCaseInsensitive = 1u << 0, loPartialKey = 1u << 1 };
using TLocateOptions = std::uint8_t;

// The framework's own messages.
inline constexpr const char* kSFieldNotFound = "Field '%s' not found";
inline constexpr const char* kSDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* kSDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* kSDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* kSDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* kSNotEditing = "Dataset not in edit or insert mode";

class TDataSet;

// Raised when an error event handler chose to abort: the operation stopped
// and the caller should stay silent about it.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

// One field of a dataset. Its value always belongs to the dataset's current
// record (or, in the filter state, to the record being filtered). Owned by
// its dataset; references stay valid until the dataset closes.
class TField {
 public:
  TField(TDataSet& dataset, std::string name, TFieldType type, std::int32_t size, bool required,
         int field_no, TFieldKind kind = fkData);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet& DataSet() const { return dataset_; }
  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  std::int32_t Size() const { return size_; }
  bool Required() const { return required_; }
  // The dataset's own number for the field (for the table objects: the data
  // field position, -1 for the key field).
  int FieldNo() const { return field_no_; }
  bool IsBlob() const { return IsBlobFieldType(type_); }
  TFieldKind FieldKind() const { return kind_; }
  bool Calculated() const { return kind_ == fkCalculated; }
  // Made by the caller with CreateField (it outlives closing), not by open.
  bool CallerCreated() const { return caller_created_; }

  TFieldValue Value() const;
  // Writing needs edit or insert state; it marks the record modified and
  // tells bound editors. A calculated field can be written only while
  // OnCalcFields runs.
  void SetValue(const TFieldValue& value);
  bool IsNull() const;
  void Clear() { SetValue(std::monostate{}); }

  // Reading a NULL field gives 0, false or an empty string.
  std::int64_t AsInteger() const;
  std::string AsString() const;
  bool AsBoolean() const;
  double AsFloat() const;
  DateTime AsDateTime() const;
  void SetAsInteger(std::int64_t v);
  void SetAsString(const std::string& v);
  void SetAsBoolean(bool v);
  void SetAsFloat(double v);
  void SetAsDateTime(DateTime v);

 private:
  TDataSet& dataset_;
  std::string name_;
  TFieldType type_;
  std::int32_t size_;
  bool required_;
  int field_no_;
  TFieldKind kind_;
  bool caller_created_ = false;
  friend class TDataSet;
  TFieldValue calc_value_;
};

// A bound editor (or anything else) that follows a dataset. Every
// notification except UpdateData is held back while controls are disabled.
class TDataLink {
 public:
  virtual ~TDataLink();
  // Attaches to a dataset (or detaches with null). The dataset must outlive
  // the attachment, or detach the link in its destructor.
  void SetDataSet(TDataSet* dataset);
  TDataSet* DataSet() const { return dataset_; }

  virtual void ActiveChanged() {}         // opened or closed
  virtual void EditingChanged() {}        // entered or left edit/insert state
  virtual void RecordChanged(TField*) {}  // a field changed (null: the whole record)
  virtual void DataSetChanged() {}        // the record set changed (post, delete, refilter, ...)
  virtual void DataSetScrolled() {}       // another record became current
  // Before a post: write pending edits into the fields.
  virtual void UpdateData() {}

 private:
  friend class TDataSet;

  // Raised when an error event handler chose to abort: the operation stopped
  // and the caller should stay silent about it.
  class EAbort : public Exception {
   public:
    EAbort() : Exception("Operation aborted") {}
  };
  TDataSet* dataset_ = nullptr;
};

class TDataSet {
 public:
  using TNotifyEvent = std::function<void(TDataSet&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
  using TErrorEvent = std::function<void(TDataSet&, const Exception&, TDataAction&)>;

  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  TDataSetState State() const { return state_; }
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  // Navigation. Eof: a move forward found no further record (or the set is
  // empty); Bof likewise backward.
  void First();
  void Last();
  void Next();
  void Prior();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty();
  virtual std::int32_t RecordCount() = 0;
  virtual std::int32_t RecNo() = 0;
  virtual void SetRecNo(std::int32_t rec_no) = 0;

  void Insert();
  void Append() { Insert(); }
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  bool Modified() const { return modified_; }
  virtual bool CanModify() const { return true; }

  TField* FindField(const std::string& name) const;  // case-insensitive; null when none
  TField& FieldByName(const std::string& name) const;
  // Field objects made before opening. When there are any, opening uses
  // them (binding each data field to the table's field of that name) and
  // makes no others; they stay across Close. Calculated fields take no
  // part in the table at all.
  TField& CreateField(std::string name, TFieldType type, std::int32_t size = 0,
                      bool required = false, TFieldKind kind = fkData);
  bool HasCallerFields() const;
  std::size_t FieldCount() const { return fields_.size(); }
  TField& Fields(std::size_t i) const { return *fields_.at(i); }

  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }

  // Bookmarks: the current record's ID, or none without a current record.
  std::optional<std::int32_t> GetBookmark();
  void GotoBookmark(const std::optional<std::int32_t>& bookmark);
  virtual int CompareBookmarks(const std::optional<std::int32_t>& a,
                               const std::optional<std::int32_t>& b) = 0;
  virtual bool BookmarkValid(const std::optional<std::int32_t>& bookmark) = 0;

  // Moves to the first record whose fields (names separated by ";" or ",")
  // equal the values; returns false and stays put when none does.
  bool Locate(const std::string& key_fields, const std::vector<TFieldValue>& values,
              TLocateOptions options = 0);
  // The result fields' values of the first matching record, without moving;
  // an empty vector when none matches.
  std::vector<TFieldValue> Lookup(const std::string& key_fields,
                                  const std::vector<TFieldValue>& values,
                                  const std::string& result_fields);

  // A stream over a BLOB field of the current record, opened as mode says
  // (blob_mode.h). The caller owns it.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) = 0;

  // Events.
  TNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TNotifyEvent OnCalcFields, OnNewRecord;
  TFilterRecordEvent OnFilterRecord;
  TErrorEvent OnDeleteError, OnEditError, OnPostError;
  bool AutoCalcFields = true;

 protected:
  // Hooks the storage side supplies.
  virtual void InternalOpen() = 0;   // opens and creates the fields (AddField)
  virtual void InternalClose() = 0;  // closes; the fields are dropped afterwards
  virtual bool IsCursorOpen() const = 0;
  // Positions before the first / after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Reads the current, next or prior record into the current record buffer.
  // `resync` is false for the layer's own re-reads of the record it already
  // holds; a subclass that tracks its own position uses it to re-derive the
  // position from the buffer first.
  virtual TGetResult GetRecord(TGetMode mode, bool resync) = 0;
  virtual void InternalInitRecord() = 0;  // the buffer of a new record
  virtual void InternalEdit() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalGotoBookmark(std::int32_t id) = 0;
  // Raised when a move landed where no record can be read (a bookmark or
  // position the set no longer holds, or a record the filter event refuses).
  virtual void NoCurrentRecord();
  // The ID of the record in the current record buffer.
  virtual std::optional<std::int32_t> CurrentBookmark() = 0;
  virtual TFieldValue GetFieldValue(const TField& field) = 0;
  virtual void SetFieldValue(TField& field, const TFieldValue& value) = 0;

  // For subclasses.
  TField& AddField(std::string name, TFieldType type, std::int32_t size, bool required,
                   int field_no);
  // Drops the fields open made; the caller's own stay.
  void ClearFields();
  void BindField(TField& field, int field_no) { field.field_no_ = field_no; }
  bool HasCurrentRecord() const { return has_record_; }
  void SetModified(bool modified) { modified_ = modified; }
  // The filter state for the duration of an OnFilterRecord call.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state) { state_ = state; }
  // Re-reads the current record after the set changed under the cursor and
  // tells bound editors.
  void Resync();
  // Rebuilds from the start: first record, editors told of a changed set.
  void RefreshToFirst();
  // A move of the subclass's own (RecNo, a bookmark): posts or cancels a
  // pending change, runs the scroll events around move and re-reads the
  // record it lands on.
  void ScrollTo(const std::function<void()>& move);
  // Clears the calculated fields and lets OnCalcFields fill them for the
  // record now current.
  void CalculateFields();
  // Tells bound editors that a field's value changed outside SetValue (a
  // BLOB stream was written).
  void FieldChanged(TField* field);
  void CheckActive() const;
  void CheckBrowseMode();

 private:
  friend class TField;
  friend class TDataLink;

  enum class TLinkEvent : std::uint8_t {
    kActive,
    kEditing,
    kRecord,
    kDataSet,
    kScrolled,
    kUpdate,
  };
  void Notify(TLinkEvent event, TField* field = nullptr);
  void Fire(const TNotifyEvent& event) {
    if (event) event(*this);
  }
  void SetState(TDataSetState state);
  void OpenCursor();
  void CloseCursor();
  // First record into the buffer; sets Eof/Bof and the current-record flag.
  void FetchFirst();
  void CheckCanModify() const;
  // Empties every calculated field; true when there is one.
  bool ClearCalcFields();
  template <typename Operation>
  void RunWithErrorEvent(const TErrorEvent& event, Operation operation);
  bool MatchesCurrent(const std::vector<TField*>& fields, const std::vector<TFieldValue>& values,
                      TLocateOptions options) const;
  std::vector<TField*> FieldList(const std::string& names) const;

  TDataSetState state_ = dsInactive;
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<TDataLink*> links_;
  bool has_record_ = false;
  bool eof_ = true;
  bool bof_ = true;
  bool modified_ = false;
  int disable_count_ = 0;
  bool pending_active_ = false;  // held back while controls are disabled
  bool pending_changed_ = false;
};

}  // namespace bp

/*
 * Presents one table as a data set that can be browsed, searched and edited. OpenTable registers
 * with a location, connects to the storage object, which other table objects may share, and builds
 * a record view; CloseTable undoes all of it. A view position leads to a physical record number,
 * whose bytes are copied into buffer_; edits stay in that buffer until InternalPost writes them.
 * Positions shift as the view changes, so the record ID in the buffer ties it to its record.
 * Restrictions gathers filter, master and range, and the view is refreshed with them before a
 * position is trusted.
 */
#include "engine/viza_dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/blob_stream.h"
#include "engine/data_manager.h"
#include "engine/engine_error.h"
#include "engine/field_values.h"
#include "engine/record_format.h"
#include "engine/record_view.h"
#include "engine/search_parser.h"
#include "engine/table_admin.h"
#include "platform/names.h"

namespace bp {

namespace {

// Empty text is blank too, as all_of holds for no characters. Only the space counts: a filter
// holding a tab is not blank and gets parsed.
bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

}  // namespace

// Follows the master dataset: every move or change there restricts this
// table object to the matching detail records again.
class TVizaDataset::TMasterLink : public TDataLink {
 public:
  explicit TMasterLink(TVizaDataset& owner) : owner_(owner) {}
  void ActiveChanged() override { owner_.RebuildMaster(); }
  void DataSetChanged() override { owner_.RebuildMaster(); }
  void DataSetScrolled() override { owner_.RebuildMaster(); }
  // A notification without a field is ignored here; moves and wider changes arrive through the
  // other three callbacks.
  void RecordChanged(TField* field) override {
    if (field != nullptr) owner_.RebuildMaster();
  }

 private:
  TVizaDataset& owner_;
};

TVizaDataset::TVizaDataset() = default;

TVizaDataset::~TVizaDataset() {
  // Handlers of an owner that is going away must not run for this close.
  BeforeClose = nullptr;
  AfterClose = nullptr;
  try {
    Close();
  } catch (...) {
    // A destructor has nobody to tell; closing already wrote what it could.
  }
  // The link goes only after Close, while the owner its callbacks call into is still whole.
  master_link_.reset();
}

// ---------------------------------------------------------------- settings

void TVizaDataset::SetTableName(const std::string& name) {
  // Closing comes first, so a Close that throws leaves the old name in place.
  Close();
  table_name_ = StripTableExtension(name);
}

void TVizaDataset::SetDatabaseName(const std::string& name) {
  Close();
  database_name_ = name;
  // A location is given by name or by file. Setting a non-empty one clears the other; setting an
  // empty one leaves the other alone.
  if (!name.empty()) database_file_name_.clear();
}

void TVizaDataset::SetDatabaseFileName(const std::string& name) {
  Close();
  database_file_name_ = name;
  if (!name.empty()) database_name_.clear();
}

void TVizaDataset::SetReadOnly(bool read_only) {
  Close();
  link_.ReadOnly = read_only;
  forced_read_only_ = false;
}

void TVizaDataset::SetInMemory(bool in_memory) {
  // The flag decides which store the table lives in, so a real change needs a closed table;
  // setting the same value again does not close it.
  if (in_memory != link_.InMemory) Close();
  link_.InMemory = in_memory;
}

// An open table answers from its stored header, which may differ from the setting; a closed one
// gives what the next CreateTable will use.
TCompressionLevel TVizaDataset::BLOBCompression() const {
  if (opened_) return static_cast<TCompressionLevel>(dm_->Definition().Header.CompressionLevel);
  return blob_compression_;
}

bool TVizaDataset::Encrypted() const {
  if (opened_) return dm_->Definition().Header.Encrypted != 0;
  return link_.Encrypted;
}

TTableLocationRequest TVizaDataset::LocationRequest() const {
  TTableLocationRequest request;
  request.DatabaseName = database_name_;
  request.DatabaseFileName = database_file_name_;
  request.InMemory = link_.InMemory;
  request.ReadOnly = link_.ReadOnly;
  return request;
}

// ---------------------------------------------------------------- administration

bool TVizaDataset::Exists() {
  const TStoreMode mode = TableStoreMode(link_.InMemory, false);
  if (opened_) return aaTableExists(*location_, table_name_, mode);
  // A closed table has no location of its own, so one is borrowed for this call. It has to be
  // released on the throwing path as well as the normal one; the other administration methods
  // follow the same pattern.
  TVizaDatabaseManager& location = aaLocationForTableAdmin(LocationRequest(), false);
  bool exists = false;
  try {
    exists = location.HasStore() && aaTableExists(location, table_name_, mode);
  } catch (...) {
    aaReleaseLocationIfUnused(location);
    throw;
  }
  aaReleaseLocationIfUnused(location);
  return exists;
}

void TVizaDataset::GetTableNames(std::vector<std::string>& names) {
  names.clear();
  if (opened_) {
    names = aaGetTableNames(*location_);
    return;
  }
  TVizaDatabaseManager& location = aaLocationForTableAdmin(LocationRequest(), false);
  try {
    // Without a store the list stays empty, as cleared above, and the call does not fail.
    if (location.HasStore()) names = aaGetTableNames(location);
  } catch (...) {
    aaReleaseLocationIfUnused(location);
    throw;
  }
  aaReleaseLocationIfUnused(location);
}

void TVizaDataset::CreateTable() {
  if (opened_)
    Raise("TVizaDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  TVizaDatabaseManager& location = aaLocationForTableAdmin(LocationRequest(), true);
  try {
    CreateTableIn(location);
  } catch (...) {
    aaReleaseLocationIfUnused(location);
    throw;
  }
  aaReleaseLocationIfUnused(location);
}

// Does not release the location: that is the caller's part, because OpenTable also comes through
// here and goes on using the location afterwards.
void TVizaDataset::CreateTableIn(TVizaDatabaseManager& location) {
  // Data fields the caller made as objects belong in the table even when
  // FieldDefs does not list them.
  std::vector<TFieldDef> objects;
  for (std::size_t f = 0; f < FieldCount(); ++f) {
    const TField& field = Fields(f);
    if (field.CallerCreated() && !field.Calculated())
      objects.push_back({field.FieldName(), field.DataType(), field.Size(), field.Required()});
  }
  AddMissingFieldDefs(field_defs_, objects);
  TTableCreateSettings settings;
  settings.FieldDefs = field_defs_;
  settings.IndexDefs = index_defs_;
  settings.BLOBCompression = blob_compression_;
  settings.BLOBBlockSize = blob_block_size_;
  settings.Encrypted = link_.Encrypted;
  settings.Password = link_.Password;
  settings.AutoIndexes = auto_indexes_;
  settings.InMemory = link_.InMemory;
  settings.RecordsPerPage = link_.RecordsPerPage;
  aaCreateTable(location, table_name_, settings);
}

void TVizaDataset::DeleteTable() {
  if (opened_) Raise("Error in TVizaDataset.InternalDeleteTable - table is opened.");
  TVizaDatabaseManager& location = aaLocationForTableAdmin(LocationRequest(), false);
  try {
    aaDeleteTable(location, table_name_, TableStoreMode(link_.InMemory, false));
  } catch (...) {
    aaReleaseLocationIfUnused(location);
    throw;
  }
  aaReleaseLocationIfUnused(location);
}

void TVizaDataset::RenameTable(const std::string& new_name) {
  if (opened_) Raise("Error in TVizaDataset.InternalRenameTable - table is opened.");
  TVizaDatabaseManager& location = aaLocationForTableAdmin(LocationRequest(), false);
  try {
    aaRenameTable(location, table_name_, new_name, TableStoreMode(link_.InMemory, false));
  } catch (...) {
    aaReleaseLocationIfUnused(location);
    throw;
  }
  aaReleaseLocationIfUnused(location);
  // Reached only when the rename succeeded, so after a failure table_name_ still names the table
  // as it was.
  table_name_ = new_name;
}

// ---------------------------------------------------------------- open and close

void TVizaDataset::InternalOpen() { OpenTable(); }

// Opens in stages with two kinds of undo. Until the connection stands, give_up hands back the
// location and the forced read-only setting; once opened_ is set, CloseTable takes everything
// down, so it must cope with members that were not made yet.
void TVizaDataset::OpenTable() {
  TVizaDatabase* database = nullptr;
  TVizaDatabaseManager& location = aaLocationForTable(LocationRequest(), database);
  // Registering first marks the location as used. Each failure path therefore has to unregister
  // before aaReleaseLocationIfUnused, or the location would still count as in use.
  location.RegisterTable(this);
  database_ = database;
  location_ = &location;
  // forced_read_only_ records that the setting was imposed and not chosen, so that closing can
  // give the caller a writable setting back.
  if (location.ReadOnly() && !link_.ReadOnly) {
    link_.ReadOnly = true;
    forced_read_only_ = true;
  }
  auto give_up = [this, &location] {
    location.UnregisterTable(this);
    aaReleaseLocationIfUnused(location);
    location_ = nullptr;
    database_ = nullptr;
    // The chained assignment clears both flags, and only when read-only was forced; a ReadOnly the
    // caller asked for survives.
    if (forced_read_only_) link_.ReadOnly = forced_read_only_ = false;
  };

  // A memory table is made on first use, here on the location this object
  // now holds, so that the memory store it lives in stays.
  if (link_.InMemory) {
    try {
      // Nothing is created when the table is already in memory or exists in the database's store,
      // from which a memory table is loaded on first open.
      if (!aaTableExists(location, table_name_, kStoreMemory) &&
          !(location.HasStore() && aaTableExists(location, table_name_, kStoreDatabase)))
        CreateTableIn(location);
    } catch (...) {
      give_up();
      throw;
    }
  }

  // Set before ConnectDataset, so that an index build during connecting is reported too.
  link_.IndexProgress = [this](int stage, int percent) {
    IndexBuildReport(static_cast<TIndexBuildStage>(stage), percent);
  };

  TVizaDataManager* manager = nullptr;
  int result = kConnectCannotOpen;
  try {
    manager = aaGetDataManager(table_name_, &location);
    result = manager->ConnectDataset(&link_);
  } catch (...) {
    // The manager is null only when aaGetDataManager itself threw. Otherwise the link may already
    // be attached and has to be taken off before the location is let go.
    if (manager != nullptr) aaDisconnectDataset(manager, &link_);
    give_up();
    throw;
  }
  if (result != kConnectOk) {
    // The order matters: the manager was obtained for this location, so it is disconnected before
    // give_up may release the location. RaiseOpenError needs only the result and the table name,
    // which both outlive the cleanup.
    aaDisconnectDataset(manager, &link_);
    give_up();
    RaiseOpenError(result);
  }
  dm_ = manager;
  // The password the prompt got accepted.
  if (manager->PasswordFromPrompt()) link_.Password = manager->Password;
  // The second way to become read-only: the location allows writing, but the table's files could
  // only be opened for reading.
  if (manager->ForcedReadOnly() && !link_.ReadOnly) {
    link_.ReadOnly = true;
    forced_read_only_ = true;
  }

  try {
    // Has to be true before the steps below: while it is false, Restrictions returns no
    // restrictions and RebuildMaster returns at once, so the view would be built unrestricted.
    opened_ = true;
    const TFilterTable table{dm_->Definition(), dm_->Layout()};
    // Three separate parsers, because FindFrom parses the filter text afresh on each search and
    // must not disturb the expressions the view is restricted by.
    filter_parser_ = std::make_unique<TSearchParser>(table);
    master_parser_ = std::make_unique<TSearchParser>(table);
    find_parser_ = std::make_unique<TSearchParser>(table);
    // The new parsers hold no expression yet. Forgetting what was parsed before makes
    // ParseFilterIfChanged and RebuildMaster parse again, even if the text is the same as at the
    // last opening.
    filter_parsed_ = false;
    parsed_master_.clear();
    view_ = std::make_unique<TRecordView>(*dm_);
    buffer_.clear();
    filter_buffer_.assign(dm_->Layout().RecordSize + kRecordBufferExtra, 0);
    blob_cache_ = std::make_unique<TBLOBCache>(dm_->Definition());
    // These steps build on each other: the field objects and the index choice need the refilled
    // definitions, range keys and the master expression need the chosen index, and the view is
    // built last from all of them.
    RefillDefs();
    CreateFieldObjects();
    ChooseOpenIndex();
    if (range_active_) {
      range_start_ = RangeKey(range_start_values_, range_start_exclusive_);
      range_end_ = RangeKey(range_end_values_, range_end_exclusive_);
    }
    if (MasterActive()) RebuildMaster();
    view_->Build(Restrictions(true));
  } catch (...) {
    CloseTable();
    throw;
  }
}

// A handler takes the place of the progress view; with neither, the build is silent. Controls are
// disabled at kStart and enabled at kEnd, so the two stages have to come in pairs or the controls
// stay disabled.
void TVizaDataset::IndexBuildReport(TIndexBuildStage stage, int percent) {
  if (OnIndexProgress) {
    OnIndexProgress(*this, stage, percent);
    return;
  }
  if (IndexBuildView == nullptr) return;
  switch (stage) {
    case TIndexBuildStage::kStart:
      DisableControls();
      IndexBuildView->Show(table_name_);
      break;
    case TIndexBuildStage::kProgress:
      IndexBuildView->SetPercent(percent);
      break;
    case TIndexBuildStage::kEnd:
      IndexBuildView->SetPercent(percent);
      IndexBuildView->Close();
      EnableControls();
      break;
  }
}

// The cases have no break and rely on Raise not returning; otherwise one message would run on into
// the next.
void TVizaDataset::RaiseOpenError(int result) {
  switch (result) {
    case kConnectNoTable:
      Raise("TVizaDataset.OpenTable - table \"" + table_name_ + "\" does not exist.");
    case kConnectWrongPassword:
      Raise("TVizaDataset.OpenTable - invalid password.");
    case kConnectCannotOpen:
      Raise("TVizaDataset.OpenTable - some table files are missed or locked.");
    default:
      Raise("TVizaDataset.OpenTable - error.");
  }
}

// The stored table's definitions replace whatever the caller had set, and they stay after closing,
// so a later CreateTable starts from them.
void TVizaDataset::RefillDefs() {
  field_defs_ = FieldDefsOf(*dm_);
  index_defs_ = IndexDefsOf(*dm_);
}

void TVizaDataset::CreateFieldObjects() {
  ClearFields();
  // field_defs_ is read as the data fields in stored order, followed by the record key. With 3
  // stored fields, entries 0 to 2 get field numbers 0 to 2 and entry 3 gets kKeyFieldNo.
  const std::size_t data_fields = dm_->Definition().Fields.size();
  if (HasCallerFields()) {
    // The caller chose the fields: bind its data fields to the table's and
    // make no others.
    for (std::size_t f = 0; f < FieldCount(); ++f) {
      TField& field = Fields(f);
      if (field.Calculated()) continue;
      // -1 stands for not found yet, and the loop ends at the first name that matches regardless
      // of case. A caller's field that matches nothing makes the whole open fail.
      int field_no = -1;
      for (std::size_t i = 0; i < field_defs_.size() && field_no == -1; ++i)
        if (SameTextNoCase(field_defs_[i].Name, field.FieldName()))
          field_no = i < data_fields ? static_cast<int>(i) : kKeyFieldNo;
      if (field_no == -1) throw EDatabaseError("Field '" + field.FieldName() + "' not found");
      BindField(field, field_no);
    }
    return;
  }
  for (std::size_t i = 0; i < field_defs_.size(); ++i) {
    const TFieldDef& def = field_defs_[i];
    const int field_no = i < data_fields ? static_cast<int>(i) : kKeyFieldNo;
    AddField(def.Name, def.DataType, def.Size, def.Required, field_no);
  }
}

// The index name is tried first, then the field list. When neither finds an index, both settings
// are forgotten and index 0 is used, so a stale index setting does not prevent opening. The view
// is not built here; OpenTable does that later.
void TVizaDataset::ChooseOpenIndex() {
  int index = -1;
  if (!index_name_.empty()) index = FindIndexByName(*dm_, index_name_);
  if (index < 0 && !index_field_names_.empty())
    index = IndexWithFieldList(*dm_, index_field_names_);
  if (index < 0) {
    index_name_.clear();
    index_field_names_.clear();
    index = 0;
  }
  current_index_ = index;
  view_->SetIndex(index);
}

void TVizaDataset::InternalClose() { CloseTable(); }

// Also cleans up after an OpenTable that failed halfway, hence the null tests. The members are
// cleared first and the storage object is disconnected last, through local copies, so this object
// is already fully closed if the final write throws.
void TVizaDataset::CloseTable() {
  if (blob_cache_) blob_cache_->DropAll();
  blob_cache_.reset();
  filter_parser_.reset();
  master_parser_.reset();
  find_parser_.reset();
  // Only the built keys go. The range values and range_active_ stay, and OpenTable makes new keys
  // from them, so a range outlives closing and reopening.
  range_start_.reset();
  range_end_.reset();
  if (view_) view_->Clear();
  view_.reset();
  buffer_.clear();
  opened_ = false;
  TVizaDataManager* manager = dm_;
  TVizaDatabaseManager* location = location_;
  dm_ = nullptr;
  location_ = nullptr;
  database_ = nullptr;
  if (forced_read_only_) link_.ReadOnly = forced_read_only_ = false;
  // The last table object out closes the storage object, which writes out
  // everything still buffered; the location goes when nothing uses it.
  try {
    if (manager != nullptr) aaDisconnectDataset(manager, &link_);
  } catch (...) {
    // The location is given back even when the disconnect failed; the error then goes on to the
    // caller of Close.
    if (location != nullptr) {
      location->UnregisterTable(this);
      aaReleaseLocationIfUnused(*location);
    }
    throw;
  }
  if (location != nullptr) {
    location->UnregisterTable(this);
    aaReleaseLocationIfUnused(*location);
  }
}

// ---------------------------------------------------------------- the view

TViewRestrictions TVizaDataset::Restrictions(bool rebuild) {
  // The result only borrows the parsers and range keys this object owns, so it must not be kept
  // past a close or a change of range.
  TViewRestrictions r;
  if (!opened_) return r;
  // A changed Filter text takes effect when the view is next built, not
  // before: writing Filter alone changes nothing.
  if (rebuild || view_->Stale()) ParseFilterIfChanged();
  if (filtered_ && !IsBlank(filter_)) r.Filter = filter_parser_.get();
  if (MasterActive() && !parsed_master_.empty()) r.Master = master_parser_.get();
  // Both ends are needed, even for a range open on one side: such an end is a key with a
  // FieldCount of 0.
  if (range_active_ && range_start_ && range_end_) {
    r.RangeStart = range_start_.get();
    r.RangeEnd = range_end_.get();
  }
  return r;
}

void TVizaDataset::ParseFilterIfChanged() {
  if (!filtered_ || IsBlank(filter_)) return;
  // Only the text is compared. A change of options takes effect through SetFiltered, which copies
  // them and clears filter_parsed_ to force a new parse.
  if (filter_parsed_ && parsed_filter_ == filter_) return;
  // Cleared before parsing and set again last, so that after a Parse that throws the filter counts
  // as unparsed and the next call tries again.
  filter_parsed_ = false;
  filter_parser_->SetFilterOptions(parsed_filter_options_);
  filter_parser_->Parse(filter_);
  parsed_filter_ = filter_;
  filter_parsed_ = true;
}

// Passing true makes a changed Filter text take effect now. The old position means nothing in the
// rebuilt view, so the first record becomes current.
void TVizaDataset::RebuildViewAndFirst() {
  view_->Build(Restrictions(true));
  RefreshToFirst();
}

// On a closed table only the setting is kept; a faulty filter then shows when the table is opened.
// On an open one the text is parsed before the view is touched.
void TVizaDataset::SetFiltered(bool filtered) {
  if (!opened_) {
    filtered_ = filtered;
    return;
  }
  CheckBrowseMode();
  const bool was = filtered_;
  filtered_ = filtered;
  if (filtered) {
    parsed_filter_options_ = filter_options_;
    filter_parsed_ = false;
    try {
      ParseFilterIfChanged();
    } catch (...) {
      // The view stays as it was, and so does the setting.
      filtered_ = was;
      throw;
    }
  }
  RebuildViewAndFirst();
}

void TVizaDataset::UseIndex(int index_no) {
  current_index_ = index_no;
  view_->SetIndex(index_no);
}

void TVizaDataset::SetIndexName(const std::string& name) {
  index_name_ = name;
  index_field_names_.clear();
  if (!opened_) return;
  CheckBrowseMode();
  // The table goes to index 0 first, so if the lookup of the name fails, the view is already
  // complete in that order. An empty name simply ends there.
  UseIndex(0);
  RebuildViewAndFirst();
  if (name.empty()) return;
  UseIndex(IndexForName(*dm_, name));
  RebuildViewAndFirst();
}

void TVizaDataset::SetIndexFieldNames(const std::string& names) {
  index_field_names_ = names;
  index_name_.clear();
  if (!opened_) return;
  CheckBrowseMode();
  int index = 0;
  if (!names.empty()) {
    // A field list without a matching index is no error: the setting is forgotten and index 0 is
    // used.
    index = IndexForFieldNames(*dm_, names);
    if (index < 0) {
      index_field_names_.clear();
      index = 0;
    }
  }
  UseIndex(index);
  RebuildViewAndFirst();
}

void TVizaDataset::OpenIndex(int index_no) {
  if (!opened_) Raise("Error in TVizaDataSet.OpenIndex - table is not opened.");
  // The number is checked before any member changes, as it is used below to look into index_defs_.
  CheckIndexNumber(*dm_, index_no);
  CheckBrowseMode();
  // Kept by name, so that ChooseOpenIndex finds the same index again when the table is reopened.
  index_name_ = index_defs_.at(static_cast<std::size_t>(index_no)).Name;
  index_field_names_.clear();
  UseIndex(index_no);
  RebuildViewAndFirst();
}

// The buffer has to hold a record. Its ID stays the same when the view is rebuilt or reordered,
// which a position does not.
std::int32_t TVizaDataset::BufferId() const {
  return GetRecordKey(ConstRecordBytes(buffer_.data(), dm_->Layout().RecordSize), dm_->Layout());
}

std::int32_t TVizaDataset::PositionOfId(std::int32_t id) {
  if (view_->Count() == 0) return -1;
  return view_->PositionOfId(id);
}

// Gives the physical number of the record whose fields are being read. In dsFilter that is the
// candidate under test; otherwise the buffer's ID is looked up in the refreshed view. -1 means
// that nothing stored can be read: no record, one still being inserted, or one the view does not
// contain.
std::int32_t TVizaDataset::CurrentPhysicalRecord() {
  if (State() == dsFilter) return filter_record_no_;
  if (buffer_.empty() || State() == dsInsert) return -1;
  view_->Refresh(Restrictions());
  const std::int32_t position = PositionOfId(BufferId());
  return position < 0 ? -1 : view_->RecordAt(position);
}

void TVizaDataset::LoadRecord(std::int32_t record_no, std::vector<std::uint8_t>& buffer) {
  const TTableLayout& layout = dm_->Layout();
  // The buffer is longer than the record by kRecordBufferExtra bytes; the copy below fills only
  // RecordSize, so the tail is zeroed on each load.
  buffer.assign(layout.RecordSize + kRecordBufferExtra, 0);
  const std::uint8_t* record = dm_->RecordPtr(record_no);
  std::memcpy(buffer.data(), record, layout.RecordSize);
}

// Expects the candidate in filter_buffer_ already. In the dsFilter state ActiveBuffer points at
// that buffer and CurrentPhysicalRecord answers with filter_record_no_, so field reads go to the
// candidate and not to the current record. State and number are put back even when the handler
// throws.
bool TVizaDataset::AcceptedByFilterEvent(std::int32_t record_no) {
  if (!filtered_ || !OnFilterRecord) return true;
  filter_record_no_ = record_no;
  const TDataSetState old = SetTempState(dsFilter);
  bool accept = true;
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    RestoreState(old);
    filter_record_no_ = -1;
    throw;
  }
  RestoreState(old);
  filter_record_no_ = -1;
  return accept;
}

void TVizaDataset::DropBlobCache() {
  if (blob_cache_) blob_cache_->DropAll();
}

void TVizaDataset::InternalFirst() {
  if (!opened_) Raise("Error in TVizaDataSet.GetRecord - no table was opened.");
  view_->Refresh(Restrictions());
  // One before the first record: no record is current until GetRecord moves.
  view_->SetPosition(-1);
}

void TVizaDataset::InternalLast() {
  if (!opened_) Raise("Error in TVizaDataSet.GetRecord - no table was opened.");
  view_->Refresh(Restrictions());
  // One past the last record, since positions run from 0 to Count() - 1; with 5 records this is 5.
  view_->SetPosition(view_->Count());
}

TGetResult TVizaDataset::GetRecord(TGetMode mode, bool resync) {
  if (!opened_) Raise("Error in TVizaDataSet.GetRecord - no table was opened.");
  view_->Refresh(Restrictions());
  if (view_->Count() == 0) return TGetResult::kEOF;
  if (resync && !buffer_.empty()) {
    // The view may have been rebuilt or moved since this record was read:
    // find it again by its ID. An ID past the last one handed out is a
    // record still being inserted.
    const std::int32_t id = BufferId();
    // InternalInitRecord numbers a new record one above LastAutoIncValue, so a higher ID cannot be
    // in the view. Such a record is treated as standing after the last one.
    if (id <= dm_->Definition().Header.LastAutoIncValue) {
      const std::int32_t position = PositionOfId(id);
      if (position >= 0) view_->SetPosition(position);
    } else {
      view_->SetPosition(view_->Count());
    }
  }
  DropBlobCache();
  const TViewMove move = mode == TGetMode::kNext    ? TViewMove::kNext
                         : mode == TGetMode::kPrior ? TViewMove::kPrior
                                                    : TViewMove::kCurrent;
  for (;;) {
    // The break after kOk leaves only the switch; the loop goes on until a record is accepted or
    // the view reports an end.
    switch (view_->Move(move)) {
      case TViewMoveResult::kOk:
        break;
      case TViewMoveResult::kBOF:
        return TGetResult::kBOF;
      case TViewMoveResult::kEOF:
        return TGetResult::kEOF;
      case TViewMoveResult::kError:
        return TGetResult::kError;
    }
    const std::int32_t record_no = view_->RecordAt(view_->Position());
    // A record OnFilterRecord refuses must not replace the current one.
    LoadRecord(record_no, filter_buffer_);
    if (AcceptedByFilterEvent(record_no)) {
      buffer_ = filter_buffer_;
      return TGetResult::kOk;
    }
    // Moving on finds another candidate, but kCurrent would test the same refused record for ever.
    if (move == TViewMove::kCurrent) return TGetResult::kError;
  }
}

// Counts what filter, master and range let through. OnFilterRecord has no say here: it is asked
// only while GetRecord moves.
std::int32_t TVizaDataset::RecordCount() {
  if (!opened_) Raise("Error in TVizaDataSet.GetRecordCount - no table was opened.");
  view_->Refresh(Restrictions());
  return view_->Count();
}

std::int32_t TVizaDataset::RecNo() {
  if (!opened_) Raise("Error in TVizaDataSet.GetRecNo - no table was opened.");
  view_->Refresh(Restrictions());
  if (view_->Count() == 0 || !HasCurrentRecord()) return 0;
  // A record being inserted is not in the view yet, so its ID is not looked up and the view's own
  // position stands.
  if (State() != dsInsert) {
    const std::int32_t position = PositionOfId(BufferId());
    if (position >= 0) view_->SetPosition(position);
  }
  const std::int32_t position = view_->Position();
  // Positions count from 0 and record numbers from 1: position 4 in a view of 5 gives 5, while
  // position 5 gives 0.
  return position >= 0 && position < view_->Count() ? position + 1 : 0;
}

void TVizaDataset::SetRecNo(std::int32_t rec_no) {
  if (!opened_) Raise("Error in TVizaDataSet.SetRecNo - no table was opened.");
  // Numbers outside 1 to RecordCount() are ignored without an error, and so is the number of the
  // current record.
  if (rec_no < 1 || rec_no > RecordCount() || rec_no == RecNo()) return;
  ScrollTo([this, rec_no] { view_->SetPosition(rec_no - 1); });
}

// ---------------------------------------------------------------- fields

std::uint8_t* TVizaDataset::ActiveBuffer() {
  return State() == dsFilter ? filter_buffer_.data() : buffer_.data();
}

const std::uint8_t* TVizaDataset::ActiveBufferConst() const {
  return State() == dsFilter ? filter_buffer_.data() : buffer_.data();
}

TFieldValue TVizaDataset::GetFieldValue(const TField& field) {
  if (!opened_ || buffer_.empty()) return std::monostate{};
  const TTableDefinition& def = dm_->Definition();
  const TTableLayout& layout = dm_->Layout();
  const ConstRecordBytes record(ActiveBufferConst(), layout.RecordSize);
  if (!field.IsBlob()) return ReadFieldValue(def, layout, record, field.FieldNo());
  if (IsFieldNull(record, layout, field.FieldNo())) return std::monostate{};
  // A BLOB field read as a value gives its bytes.
  std::vector<std::uint8_t> bytes;
  TBLOBCacheEntry* entry = blob_cache_->Entry(field.FieldNo());
  // Values written but not yet posted exist only in the cache, so it goes before the stored value.
  // In dsFilter it is passed over, because it belongs to the current record and not to the
  // candidate.
  if (State() != dsFilter && entry != nullptr && entry->HoldsStream()) {
    bytes = entry->Bytes();
  } else {
    const std::int32_t record_no = CurrentPhysicalRecord();
    if (record_no >= 0) dm_->BLOBs().aaReadBLOBValue(bytes, field.FieldNo(), record_no);
  }
  return std::string(bytes.begin(), bytes.end());
}

void TVizaDataset::SetFieldValue(TField& field, const TFieldValue& value) {
  if (field.FieldNo() == kKeyFieldNo) return;  // the key is the record's identity
  if (field.IsBlob()) {
    std::unique_ptr<TStream> stream = CreateBlobStream(field, kBlobModeWrite);
    if (const auto* text = std::get_if<std::string>(&value))
      stream->Write(text->data(), text->size());
    else if (!std::holds_alternative<std::monostate>(value))
      Raise("Cannot access field '" + field.FieldName() + "' as type String");
    return;  // the stream's release records NULL and the change
  }
  // Only the buffer changes here; the table gets the value when InternalPost writes the record.
  const TTableLayout& layout = dm_->Layout();
  WriteFieldValue(dm_->Definition(), layout, RecordBytes(buffer_.data(), layout.RecordSize),
                  field.FieldNo(), value);
}

// ---------------------------------------------------------------- changing records

void TVizaDataset::InternalInitRecord() {
  if (!opened_) Raise("Error in TVizaDataSet.GetRecord - no table was opened.");
  const TTableDefinition& def = dm_->Definition();
  const TTableLayout& layout = dm_->Layout();
  buffer_.assign(layout.RecordSize + kRecordBufferExtra, 0);
  const RecordBytes record(buffer_.data(), layout.RecordSize);
  // Each field is flagged NULL explicitly; the zeroed bytes alone are not relied on for that.
  for (std::size_t i = 0; i < def.Fields.size(); ++i)
    SetFieldNull(record, layout, static_cast<int>(i), true);
  // A provisional ID: with a LastAutoIncValue of 7 the new record carries 8. The header's counter
  // is not raised here, so a cancelled insert uses up no ID.
  SetRecordKey(record, layout, def.Header.LastAutoIncValue + 1);
  DropBlobCache();
  if (MasterActive()) {
    // A new detail record belongs to the master record shown.
    const std::vector<std::string> masters = SplitFieldList(master_fields_);
    const std::vector<int> details = CurrentIndexFieldNos();
    // Master fields and index fields pair by place, the first with the first, and the surplus of
    // the longer list is left out. A detail field that is the record key is skipped, as the ID was
    // just set.
    for (std::size_t i = 0; i < masters.size() && i < details.size(); ++i) {
      if (details[i] == kKeyFieldNo) continue;
      WriteFieldValue(def, layout, record, details[i], master_->FieldByName(masters[i]).Value());
    }
  }
}

void TVizaDataset::InternalCancel() { DropBlobCache(); }

void TVizaDataset::InternalPost() {
  if (link_.ReadOnly) Raise("Error in TVizaDataSet.InternalPost - table is read only.");
  if (!opened_) Raise("Error in TVizaDataSet.InternalPost - table is not open.");
  const bool inserting = State() == dsInsert;
  if (!inserting && State() != dsEdit) Raise("Error in TVizaDataSet.InternalPost - invalid state.");
  if (buffer_.empty()) Raise("Error in TVizaDataSet.InternalPost - 0 pointer to buffer.");

  // Taken once and used for the refresh and for placing the record afterwards, so both judge by
  // the same restrictions.
  const TViewRestrictions restrictions = Restrictions();
  view_->Refresh(restrictions);
  // Brings the position back onto a record, since InternalFirst and InternalLast leave it outside.
  // In a view of 3, position 3 becomes 2 and -1 becomes 0; in an empty view it ends as -1.
  if (view_->Position() >= view_->Count()) view_->SetPosition(view_->Count() - 1);
  if (view_->Position() < 0 && view_->Count() > 0) view_->SetPosition(0);

  const TTableLayout& layout = dm_->Layout();
  const ConstRecordBytes record(buffer_.data(), layout.RecordSize);
  // Checked before the first write, so that a duplicate key is refused with BLOBs, record and view
  // untouched.
  CheckUniqueIndexes(
      *dm_, record, BufferId(),
      adding_record_ ? "TVizaDataSet.InternalAddRecord" : "TVizaDataSet.InternalPost");

  // No flush may write a half-made change (a BLOB slot without its record).
  dm_->SetAutoFlush(false);
  try {
    if (inserting) {
      // A new record is added at the end, so the present count is its physical number. The BLOB
      // slot added below has to carry the same number, which is why the slot comes first and is
      // then filled under record_no.
      const std::int32_t record_no = dm_->RecordCount();
      if (layout.HasBlobs()) {
        dm_->BLOBs().aaAddBLOBRecord();
        try {
          blob_cache_->WriteTo(dm_->BLOBs(), record_no);
          const std::int32_t position = dm_->aaInsertRecord(buffer_.data(), current_index_);
          view_->AfterInsert(record_no, position, restrictions);
        } catch (...) {
          // An unchanged count means the record was not added, so its slot must go, or the BLOB
          // map would have one slot too many. Had the count grown, the failure came later and the
          // record needs its slot.
          if (dm_->RecordCount() == record_no) dm_->BLOBs().DeleteBLOBRecord(record_no);
          throw;
        }
      } else {
        const std::int32_t position = dm_->aaInsertRecord(buffer_.data(), current_index_);
        view_->AfterInsert(record_no, position, restrictions);
      }
    } else {
      const std::int32_t view_position = PositionOfId(BufferId());
      if (view_position < 0)
        Raise(
            "Error in TVizaDataSet.aaWriteBLOBValue - error while detecting physical position, "
            "tPos = " +
            std::to_string(view_position));
      view_->SetPosition(view_position);
      const std::int32_t record_no = view_->RecordAt(view_position);
      if (layout.HasBlobs()) blob_cache_->WriteTo(dm_->BLOBs(), record_no);
      const std::int32_t position = dm_->aaUpdateRecord(buffer_.data(), current_index_, record_no);
      view_->AfterEdit(record_no, position, restrictions);
    }
    view_->TakeCounter();
  } catch (...) {
    // Has to be switched on again on this path too, or the storage object would go on without
    // automatic flushing.
    dm_->SetAutoFlush(true);
    throw;
  }
  DropBlobCache();
  dm_->SetAutoFlush(true);
}

void TVizaDataset::InternalDelete() {
  if (link_.ReadOnly) Raise("Error in TVizaDataSet.InternalDelete - table is read only.");
  if (!opened_) Raise("Error in TVizaDataSet.InternalDelete - table is not open.");
  const TViewRestrictions restrictions = Restrictions();
  view_->Refresh(restrictions);
  // The ID in the buffer decides which record goes. The view's position is used when the buffer is
  // empty or its ID is not in the view.
  std::int32_t position = buffer_.empty() ? -1 : PositionOfId(BufferId());
  if (position < 0) position = view_->Position();
  if (view_->Count() == 0 || position < 0 || position >= view_->Count())
    Raise("Error in TVizaDataSet.InternalDelete - no records in table.");
  view_->SetPosition(position);
  const std::int32_t record_no = view_->RecordAt(position);
  // Has to be taken while the record is still in place; AfterDelete needs it once the record is
  // gone.
  const TRecordView::TDeleteNote note = view_->BeforeDelete(restrictions);
  DropBlobCache();
  // The BLOB slot and the record go together or not at all as far as a
  // flush can see.
  dm_->SetAutoFlush(false);
  try {
    if (dm_->Layout().HasBlobs()) dm_->BLOBs().DeleteBLOBRecord(record_no);
    const std::int32_t moved = dm_->aaDeleteRecord(current_index_, record_no);
    view_->AfterDelete(record_no, moved, note);
    view_->TakeCounter();
  } catch (...) {
    dm_->SetAutoFlush(true);
    throw;
  }
  dm_->SetAutoFlush(true);
}

void TVizaDataset::InsertRecord(const std::vector<TFieldValue>& values) {
  CheckActive();
  if (link_.ReadOnly) Raise("Error in TVizaDataSet.InternalAddRecord - table is read only.");
  Insert();
  // Tells InternalPost to report a unique index clash under the name of this operation. It is
  // cleared on both ways out, so that a later plain Post reports its own name.
  adding_record_ = true;
  try {
    // Values pair with fields by place, and the key field uses up its place without being set: if
    // the key is the third field, the third value is ignored. Fields beyond the last value keep
    // what Insert gave them.
    for (std::size_t i = 0; i < values.size() && i < FieldCount(); ++i)
      if (Fields(i).FieldNo() != kKeyFieldNo) Fields(i).SetValue(values[i]);
    Post();
  } catch (...) {
    adding_record_ = false;
    Cancel();
    throw;
  }
  adding_record_ = false;
}

// ---------------------------------------------------------------- BLOB streams

std::unique_ptr<TStream> TVizaDataset::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (mode != kBlobModeRead && link_.ReadOnly)
    Raise("Error in TVizaDataset.CreateBlobStream - Dataset is read only!");
  TBlobStreamRequest request;
  request.ReadOnly = link_.ReadOnly;
  request.Open = opened_;
  request.Mode = mode;
  request.HasRecordBuffer = opened_ && !buffer_.empty() &&
                            (HasCurrentRecord() || State() == dsInsert || State() == dsEdit);
  request.State = State() == dsInsert ? TBlobRecordState::kInsert
                  : State() == dsEdit ? TBlobRecordState::kEdit
                                      : TBlobRecordState::kBrowse;
  if (!request.HasRecordBuffer || !opened_) {
    // Stands in when there is no record to attach to. It is static, so it outlives this call, and
    // shared by all table objects; with empty callbacks nothing is loaded from or reported to this
    // one.
    static TBLOBCacheEntry inert(-1);
    return aaCreateBlobStream(inert, request, {}, {});
  }
  // The cache belongs to the record the buffer holds; if the view has moved
  // away from it, what is cached is someone else's.
  if (State() != dsInsert) {
    // An insert skips this: the new ID is not in the view, so the lookup would count as moved away
    // and the BLOBs not yet posted would be dropped.
    view_->Refresh(Restrictions());
    const std::int32_t position = PositionOfId(BufferId());
    if (position != view_->Position()) {
      DropBlobCache();
      if (position >= 0) view_->SetPosition(position);
    }
  }
  TBLOBCacheEntry* entry = blob_cache_->Entry(field.FieldNo());
  if (entry == nullptr) Raise("Cannot access field '" + field.FieldName() + "' as type Blob");
  const int field_no = field.FieldNo();
  // Looks the record up when it is called, not when the stream is made. A record still being
  // inserted has no stored number and gives empty bytes.
  auto load_stored = [this, field_no] {
    std::vector<std::uint8_t> bytes;
    const std::int32_t record_no = CurrentPhysicalRecord();
    if (record_no >= 0) dm_->BLOBs().aaReadBLOBValue(bytes, field_no, record_no);
    return bytes;
  };
  TField* target = &field;
  // Runs when the stream is released, which may be after the table was closed, hence the first
  // test. It keeps pointers to this object and to the field, so both have to outlive the stream.
  auto on_closed = [this, target](int closed_field, std::int64_t size, bool written) {
    if (!opened_ || buffer_.empty()) return;
    const TTableLayout& layout = dm_->Layout();
    // A size of 0 sets the NULL flag, so an empty BLOB and a NULL look the same in the record.
    SetFieldNull(RecordBytes(buffer_.data(), layout.RecordSize), layout, closed_field, size == 0);
    if (written) FieldChanged(target);
  };
  return aaCreateBlobStream(*entry, request, load_stored, on_closed);
}

// ---------------------------------------------------------------- bookmarks

std::optional<std::int32_t> TVizaDataset::CurrentBookmark() {
  // A bookmark is simply the record ID, so it stays usable when the index, filter or range
  // changes.
  if (!opened_ || buffer_.empty()) return std::nullopt;
  return BufferId();
}

void TVizaDataset::InternalGotoBookmark(std::int32_t id) {
  view_->Refresh(Restrictions());
  std::int32_t position = PositionOfId(id);
  if (position >= 0) position = std::min(position, view_->Count() - 1);
  // Moving to another record makes the cached BLOBs stale. During an insert they are the new
  // record's unposted values and have to stay.
  if (position != view_->Position() && State() != dsInsert) DropBlobCache();
  view_->SetPosition(position);
}

void TVizaDataset::NoCurrentRecord() { Raise("TVizaDataSet.GetRecord - No records"); }

// Orders by position in the current view, not by ID: with ID 9 at position 0 and ID 4 at position
// 1, comparing 9 to 4 gives -1. No bookmark sorts before any bookmark. Different IDs with equal
// positions, as in an empty view where both give -1, raise an error.
int TVizaDataset::CompareBookmarks(const std::optional<std::int32_t>& a,
                                   const std::optional<std::int32_t>& b) {
  if (!a && !b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  if (*a == *b) return 0;
  CheckActive();
  view_->Refresh(Restrictions());
  const std::int32_t pa = PositionOfId(*a);
  const std::int32_t pb = PositionOfId(*b);
  if (pa == pb)
    Raise("TVizaDataset.CompareBookmarks - equal positions, pos1 = " + std::to_string(pa) +
          ", x1 = " + std::to_string(*a) + ", x2 = " + std::to_string(*b));
  return pa < pb ? -1 : 1;
}

bool TVizaDataset::BookmarkValid(const std::optional<std::int32_t>& bookmark) {
  if (!bookmark || !opened_) return false;
  view_->Refresh(Restrictions());
  const std::int32_t position = PositionOfId(*bookmark);
  return position >= 0 && position < view_->Count();
}

// ---------------------------------------------------------------- find operations

bool TVizaDataset::FindFrom(std::int32_t from, int step) {
  CheckActive();
  CheckBrowseMode();
  // Searches by the Filter text whether or not Filtered is on, and with the options as they are
  // now. The view's own restrictions still apply, and an empty expression accepts the first record
  // tried.
  find_parser_->SetFilterOptions(filter_options_);
  find_parser_->Parse(filter_);
  view_->Refresh(Restrictions());
  const std::int32_t count = view_->Count();
  for (std::int32_t p = from; p >= 0 && p < count; p += step) {
    const std::int32_t record_no = view_->RecordAt(p);
    const TTableLayout& layout = dm_->Layout();
    if (!find_parser_->Empty() && !find_parser_->EvaluateRecord(ConstRecordBytes(
                                      dm_->RecordPtr(record_no), layout.RecordSize)))
      continue;
    // Scrolls only on a match, so a search without success leaves the current record alone.
    ScrollTo([this, p] { view_->SetPosition(p); });
    return true;
  }
  return false;
}

bool TVizaDataset::FindFirst() {
  CheckActive();
  return FindFrom(0, 1);
}

bool TVizaDataset::FindLast() { return FindFrom(RecordCount() - 1, -1); }

// RecNo counts from 1 but FindFrom from 0, so the number is already the next position. On record
// 3, at position 2, FindNext starts at position 3 and FindPrior at 3 - 2 = 1.
bool TVizaDataset::FindNext() { return FindFrom(RecNo(), 1); }

bool TVizaDataset::FindPrior() { return FindFrom(RecNo() - 2, -1); }

// ---------------------------------------------------------------- ranges

std::vector<int> TVizaDataset::CurrentIndexFieldNos() const {
  // The order follows the index's field list, because range values and master fields are matched
  // to it by place. An index number outside index_defs_ gives an empty list.
  std::vector<int> numbers;
  if (current_index_ < 0 || current_index_ >= static_cast<int>(index_defs_.size())) return numbers;
  for (const std::string& name : SplitFieldList(index_defs_[current_index_].Fields))
    numbers.push_back(dm_->InternalGetFieldNo(name));
  return numbers;
}

// Builds the end of a range as a whole record buffer, so that values are written in the same form
// as in stored records. It depends on the current index, which therefore has to be chosen first.
std::unique_ptr<TKeyRangeEnd> TVizaDataset::RangeKey(const std::vector<TFieldValue>& values,
                                                     bool exclusive) {
  const TTableDefinition& def = dm_->Definition();
  const TTableLayout& layout = dm_->Layout();
  auto end = std::make_unique<TKeyRangeEnd>();
  end->Key.assign(layout.RecordSize + kRecordBufferExtra, 0);
  end->Exclusive = exclusive;
  const std::vector<int> fields = CurrentIndexFieldNos();
  // Fewer values than index fields make a partial key: 2 values on a 3-field index give a
  // FieldCount of 2, and the third field stays NULL. Values beyond the index's fields are ignored.
  const std::size_t n = std::min(values.size(), fields.size());
  end->FieldCount = static_cast<int>(n);
  const RecordBytes key(end->Key.data(), layout.RecordSize);
  for (std::size_t i = 0; i < def.Fields.size(); ++i)
    SetFieldNull(key, layout, static_cast<int>(i), true);
  for (std::size_t i = 0; i < n; ++i) {
    if (fields[i] == kKeyFieldNo) {
      SetRecordKey(key, layout,
                   static_cast<std::int32_t>(FieldValueAsInteger(values[i], ftAutoInc, "")));
    } else {
      WriteFieldValue(def, layout, key, fields[i], values[i]);
    }
  }
  return end;
}

// On a closed table the values are merely kept and OpenTable builds the keys. CancelRange also
// comes through here, with range_active_ off, to rebuild the view without a range.
void TVizaDataset::ApplyRange() {
  if (!opened_) return;
  CheckBrowseMode();
  if (range_active_) {
    range_start_ = RangeKey(range_start_values_, range_start_exclusive_);
    range_end_ = RangeKey(range_end_values_, range_end_exclusive_);
  }
  RebuildViewAndFirst();
}

void TVizaDataset::SetRange(const std::vector<TFieldValue>& start,
                            const std::vector<TFieldValue>& end, bool start_exclusive,
                            bool end_exclusive) {
  range_start_values_ = start;
  range_end_values_ = end;
  range_start_exclusive_ = start_exclusive;
  range_end_exclusive_ = end_exclusive;
  range_active_ = true;
  ApplyRange();
}

void TVizaDataset::CancelRange() {
  range_active_ = false;
  range_start_.reset();
  range_end_.reset();
  ApplyRange();
}

// ---------------------------------------------------------------- master link

void TVizaDataset::SetMasterSource(TDataSet* master) {
  // A table cannot follow itself or a master that already follows it, since each rebuild would set
  // off the other.
  if (master == this) Raise("TVizaDataSet.SetDataSource - Invalid DataSource");
  if (auto* viza = dynamic_cast<TVizaDataset*>(master); viza && viza->MasterSource() == this)
    Raise("TVizaDataSet.SetDataSource - Invalid DataSource");
  // Set before the link is attached, because the link's callbacks lead to RebuildMaster, which
  // reads master_.
  master_ = master;
  if (!master_link_) master_link_ = std::make_unique<TMasterLink>(*this);
  master_link_->SetDataSet(master);
}

void TVizaDataset::SetMasterFields(const std::string& fields) {
  master_fields_ = fields;
  RebuildMaster();
}

bool TVizaDataset::MasterActive() const {
  return master_ != nullptr && master_->Active() && !SplitFieldList(master_fields_).empty();
}

// Turns the master's current values into an expression on the leading fields of the current index
// and restricts the view by it. Without an active master the expression is empty and Restrictions
// leaves the master out.
void TVizaDataset::RebuildMaster() {
  if (!opened_ || !master_parser_) return;
  std::string expression;
  if (MasterActive()) {
    const std::vector<std::string> masters = SplitFieldList(master_fields_);
    const std::vector<std::string> index_fields =
        current_index_ < static_cast<int>(index_defs_.size())
            ? SplitFieldList(index_defs_[current_index_].Fields)
            : std::vector<std::string>{};
    // There may be fewer master fields than index fields but not more: 2 masters use the first 2
    // fields of a 3-field index, while 4 raise the error.
    if (masters.size() > index_fields.size())
      Raise("Error in TVizaDataSet.GetIndexField - invalid index, index = " +
            std::to_string(index_fields.size()) + ".");
    std::vector<TMasterValue> values;
    for (const std::string& name : masters) {
      TField& field = master_->FieldByName(name);
      TMasterValue value;
      const TFieldValue v = field.Value();
      // NULL gets a kind of its own, as an empty text could not be told from a real empty string.
      if (std::holds_alternative<std::monostate>(v)) {
        value.Kind = TMasterValue::TKind::kNull;
      } else {
        const TValueKind kind = ValueKindOf(field.DataType());
        value.Kind = kind == TValueKind::kText       ? TMasterValue::TKind::kString
                     : kind == TValueKind::kWideText ? TMasterValue::TKind::kWideString
                                                     : TMasterValue::TKind::kOther;
        value.Text = field.AsString();
      }
      values.push_back(std::move(value));
    }
    expression = BuildMasterExpression(
        std::vector<std::string>(index_fields.begin(), index_fields.begin() + masters.size()),
        values);
  }
  // Parsed only when the text differs. parsed_master_ is cleared first, so a Parse that throws
  // leaves no master expression in force and the next call parses again.
  if (expression != parsed_master_) {
    parsed_master_.clear();
    if (!expression.empty()) master_parser_->Parse(expression);
    parsed_master_ = expression;
  }
  // While the data set is inactive only the expression is prepared, and OpenTable builds the view.
  // Otherwise the view is rebuilt even for an unchanged expression, and the first detail record
  // becomes current.
  if (State() != dsInactive) {
    CheckBrowseMode();
    RebuildViewAndFirst();
  }
}

}  // namespace bp

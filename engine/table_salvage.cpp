// Mending a table's files against the ranges a container repair lost (see
// table_salvage.h). Each file is read whole, the damaged parts are taken out
// in memory, and the file is written back once; a file no lost range touches
// is left exactly as it is.
#include "engine/table_salvage.h"

#include <algorithm>
#include <span>

#include "engine/blob_format.h"
#include "engine/index_format.h"
#include "engine/record_format.h"
#include "engine/table_files.h"
#include "engine/table_format.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/names.h"

namespace bp {
namespace {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // offset, length

Ranges RangesOf(const std::vector<TLostFileRange>& lost, const std::string& file) {
  Ranges out;
  for (const TLostFileRange& r : lost)
    if (SameTextNoCase(r.File, file) && r.Length > 0) out.emplace_back(r.Offset, r.Length);
  return out;
}

bool Touches(const Ranges& ranges, std::uint64_t offset, std::uint64_t length) {
  for (const auto& [from, size] : ranges)
    if (offset < from + size && from < offset + length) return true;
  return false;
}

// The whole file, or nothing when it does not exist.
bool ReadFile(TAbstractPlainFileSystem& store, const std::string& name,
              std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (!store.FileExists(name)) return false;
  TAbstractFile* file = store.OpenFile(name, false, true, true);
  try {
    bytes.resize(static_cast<std::size_t>(file->GetSize()));
    file->SetPosition(0);
    if (!bytes.empty()) file->ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  } catch (...) {
    store.CloseFile(file);
    throw;
  }
  store.CloseFile(file);
  return true;
}

void WriteFile(TAbstractPlainFileSystem& store, const std::string& name,
               const std::vector<std::uint8_t>& bytes) {
  TAbstractFile* file = store.OpenFile(name, !store.FileExists(name), true, false);
  try {
    file->SetSize(0);
    file->SetPosition(0);
    if (!bytes.empty()) file->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    file->Flush();
  } catch (...) {
    store.CloseFile(file);
    throw;
  }
  store.CloseFile(file);
}

// The header block as stored, when it reads as a table.
bool DecodeDefinition(const std::vector<std::uint8_t>& dat, TTableDefinition& def,
                      TTableLayout& layout) {
  if (dat.size() < kTableHeaderSize) return false;
  if (!DecodeTableHeader(std::span<const std::uint8_t, kTableHeaderSize>(dat.data(), kTableHeaderSize),
                         def.Header))
    return false;
  if (def.Header.FieldCount < 0 || def.Header.FieldCount > 4096) return false;
  const std::size_t end =
      kTableHeaderSize + static_cast<std::size_t>(def.Header.FieldCount) * kFieldHeaderSize;
  if (dat.size() < end) return false;
  def.Fields.clear();
  for (std::int32_t i = 0; i < def.Header.FieldCount; ++i) {
    TFieldHeader field;
    const std::uint8_t* at = dat.data() + kTableHeaderSize + static_cast<std::size_t>(i) * kFieldHeaderSize;
    if (!DecodeFieldHeader(std::span<const std::uint8_t, kFieldHeaderSize>(at, kFieldHeaderSize),
                           field))
      return false;
    def.Fields.push_back(std::move(field));
  }
  return ComputeTableLayout(def, layout) && layout.RecordSize > 0;
}

}  // namespace

TTableSalvage aaMendTableFiles(TAbstractPlainFileSystem& store, const std::string& table,
                               const std::vector<TLostFileRange>& lost, const TTableShape* shape) {
  TTableSalvage out;
  const std::string dat_name = TableFileName(table, kDataFileExt);
  const std::string idx_name = TableFileName(table, kIndexFileExt);
  const std::string bif_name = TableFileName(table, kBLOBMapFileExt);
  const std::string bdf_name = TableFileName(table, kBLOBDataFileExt);
  const Ranges lost_dat = RangesOf(lost, dat_name);
  const Ranges lost_idx = RangesOf(lost, idx_name);
  const Ranges lost_bif = RangesOf(lost, bif_name);
  const Ranges lost_bdf = RangesOf(lost, bdf_name);
  if (lost_dat.empty() && lost_idx.empty() && lost_bif.empty() && lost_bdf.empty()) return out;

  std::vector<std::uint8_t> dat;
  if (!ReadFile(store, dat_name, dat)) return out;

  // The definition: as stored when its bytes survived, else the known shape.
  TTableDefinition def;
  TTableLayout layout;
  bool header_sound = false;
  if (dat.size() >= kTableHeaderSize && DecodeDefinition(dat, def, layout))
    header_sound = !Touches(lost_dat, 0, static_cast<std::uint64_t>(layout.DataStart));
  if (!header_sound) {
    if (shape == nullptr) {
      out.HeaderLost = true;
      return out;
    }
    def = BuildTableDefinition(shape->Fields, shape->Indexes, shape->Compression, false, 0);
    if (!ComputeTableLayout(def, layout)) {
      out.HeaderLost = true;
      return out;
    }
    out.HeaderRebuilt = true;
  }

  // The records: every one that no lost range touches, in their order.
  const std::int64_t in_file =
      dat.size() > static_cast<std::size_t>(layout.DataStart)
          ? static_cast<std::int64_t>(dat.size() - static_cast<std::size_t>(layout.DataStart)) /
                layout.RecordSize
          : 0;
  std::int64_t count = in_file;
  if (header_sound) count = std::min<std::int64_t>(count, std::max(0, def.Header.RecordCount));
  std::vector<std::int32_t> kept;  // old record numbers
  std::int32_t max_id = header_sound ? def.Header.LastAutoIncValue : 0;
  for (std::int64_t r = 0; r < count; ++r) {
    const std::uint64_t at =
        static_cast<std::uint64_t>(layout.DataStart) + static_cast<std::uint64_t>(r) * layout.RecordSize;
    if (Touches(lost_dat, at, static_cast<std::uint64_t>(layout.RecordSize))) {
      ++out.RecordsLost;
      continue;
    }
    const ConstRecordBytes record(dat.data() + at, static_cast<std::size_t>(layout.RecordSize));
    const std::int32_t id = GetRecordKey(record, layout);
    // Where the header was lost, a record without an ID is no record: the
    // end of the file the old header no longer bounds.
    if (!header_sound && id <= 0) continue;
    max_id = std::max(max_id, id);
    kept.push_back(static_cast<std::int32_t>(r));
  }
  // A header that claims more records than the file holds lost the rest.
  if (header_sound && def.Header.RecordCount > count)
    out.RecordsLost += static_cast<std::int32_t>(def.Header.RecordCount - count);

  // The BLOB map, for the kept records.
  if (layout.HasBlobs()) {
    std::vector<std::uint8_t> bif;
    const bool have_bif = ReadFile(store, bif_name, bif);
    TBLOBMapImage map;
    std::vector<std::uint8_t> image;
    bool map_sound = have_bif && !Touches(lost_bif, 0, bif.size()) &&
                     DecodeBLOBMapFile(bif, def.Header.Version, image) &&
                     DecodeBLOBMapImage(image, map) &&
                     map.Header.BLOBFieldCount == layout.BlobFieldCount &&
                     map.Header.RecordCount >= static_cast<std::int32_t>(count);
    TBLOBMapImage mended;
    mended.Header = map_sound ? map.Header : TBLOBFileHeader{};
    mended.Header.BLOBFieldCount = layout.BlobFieldCount;
    if (map_sound) mended.FreeList = map.FreeList;
    const auto fields = static_cast<std::size_t>(layout.BlobFieldCount);
    const std::uint64_t block = static_cast<std::uint64_t>(std::max(1, mended.Header.BlockSize));
    for (std::int32_t r : kept) {
      const ConstRecordBytes record(
          dat.data() + layout.DataStart + static_cast<std::size_t>(r) * layout.RecordSize,
          static_cast<std::size_t>(layout.RecordSize));
      bool value_lost = false;
      for (std::size_t k = 0; k < fields; ++k) {
        TBLOBHeader header;
        if (map_sound) {
          header = map.Headers[static_cast<std::size_t>(r) * fields + k];
          for (const TBLOBPart& part : header.Extents)
            if (Touches(lost_bdf, static_cast<std::uint64_t>(part.Start) * block,
                        static_cast<std::uint64_t>(part.Count) * block))
              value_lost = true;
          if (value_lost) header = TBLOBHeader{};
        } else {
          value_lost = true;
        }
        mended.Headers.push_back(std::move(header));
      }
      if (value_lost) out.ValuesLost.push_back(GetRecordKey(record, layout));
    }
    mended.Header.RecordCount = static_cast<std::int32_t>(kept.size());
    mended.Header.FreeExtentCount = static_cast<std::int32_t>(mended.FreeList.size());
    WriteFile(store, bif_name, EncodeBLOBMapFile(EncodeBLOBMapImage(mended)));
    if (!store.FileExists(bdf_name)) WriteFile(store, bdf_name, {});
  }

  // The data file: the header (counts as they now are), then the records.
  def.Header.RecordCount = static_cast<std::int32_t>(kept.size());
  def.Header.LastAutoIncValue = std::max(def.Header.LastAutoIncValue, max_id);
  ++def.Header.ChangeCounter;
  std::vector<std::uint8_t> mended_dat = EncodeTableDefinition(def);
  mended_dat.resize(static_cast<std::size_t>(layout.DataStart), 0);
  for (std::int32_t r : kept) {
    const std::uint8_t* at = dat.data() + layout.DataStart + static_cast<std::size_t>(r) * layout.RecordSize;
    mended_dat.insert(mended_dat.end(), at, at + layout.RecordSize);
  }
  WriteFile(store, dat_name, mended_dat);

  // The index file: stale, so its arrays are built again from the records
  // as they now are; without trustworthy definitions, empty.
  std::vector<std::uint8_t> idx;
  ReadFile(store, idx_name, idx);
  if (!idx.empty() && !Touches(lost_idx, 0, idx.size()) && idx.size() >= kIndexFileHeaderSize) {
    PutU32LE(idx.data(), static_cast<std::uint32_t>(def.Header.ChangeCounter - 1));
  } else {
    out.IndexesLost = !idx.empty() || !lost_idx.empty();
    idx.clear();
  }
  WriteFile(store, idx_name, idx);
  out.Mended = true;
  return out;
}

}  // namespace bp

#include "components/upkeep.h"

#include <algorithm>
#include <cstring>

#include "components/importtask.h"
#include "engine/memo/memo.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/services/numbers.h"
#include "engine/table/dbf.h"
#include "engine/table/dbf_layout.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint64_t SizeOf(const std::string& name) {
  platform::File file;
  uint64_t size = 0;
  if (file.Open(name, platform::fmRead | platform::fmShareDenyNone) == platform::kOk)
    file.Size(&size);
  file.Close();
  return size;
}

// Records are read and written in blocks of about this many bytes.
constexpr size_t kBlockBytes = 1 << 20;

// Writes whole records at the end of the new table in blocks.
class RecordSink {
 public:
  RecordSink(DbfFile& t) : t_(t) { buffer_.reserve(kBlockBytes + t.record_length); }
  bool Add(const uint8_t* record) {
    buffer_.insert(buffer_.end(), record, record + t_.record_length);
    ++count_;
    return buffer_.size() < kBlockBytes || Flush();
  }
  bool Flush() {
    if (buffer_.empty()) return true;
    const uint64_t at = static_cast<uint64_t>(t_.header_length) +
                        static_cast<uint64_t>(written_) * t_.record_length;
    const uint16_t rc = t_.file.WriteAt(at, buffer_.data(), buffer_.size());
    if (rc != platform::kOk) {
      ReportError(rc, "Error writing " + t_.file_name + " [Pack]");
      return false;
    }
    written_ = count_;
    buffer_.clear();
    return true;
  }
  int32_t count() const { return count_; }

 private:
  DbfFile& t_;
  std::vector<uint8_t> buffer_;
  int32_t count_ = 0;
  int32_t written_ = 0;
};

// The memo reference of a field as the field holds it, right-aligned in its
// width; false when the number does not fit.
bool PutMemoReference(uint8_t* field, uint16_t width, int32_t block) {
  const std::string text = block == 0 ? std::string() : std::to_string(block);
  if (text.size() > width) return false;
  std::memset(field, ' ', width);
  std::memcpy(field + width - text.size(), text.data(), text.size());
  return true;
}

// The new table's first bytes: the old header and field descriptors with a
// record count of 0, then the end-of-file mark.
bool WriteEmptyCopy(DbfFile& old, const std::string& name) {
  std::vector<uint8_t> bytes(static_cast<size_t>(old.header_length));
  uint16_t rc = old.file.ReadAt(0, bytes.data(), bytes.size());
  if (rc != platform::kOk) {
    ReportError(rc, "Error reading " + old.file_name + " [Pack]");
    return false;
  }
  if (old.layout == DbfLayout::DBase2)
    EncodeFixed16(bytes.data() + dbf_layout::kD2RecordCount, 0);
  else
    EncodeFixed32(bytes.data() + dbf_layout::kRecordCount, 0);
  bytes.push_back(0x1A);
  platform::File file;
  rc = file.Create(name, platform::fmReadWrite | platform::fmShareExclusive);
  if (rc == platform::kOk) rc = file.WriteAt(0, bytes.data(), bytes.size());
  const uint16_t close_rc = file.Close();
  if (rc == platform::kOk) rc = close_rc;
  if (rc != platform::kOk) ReportError(rc, "Cannot create " + name + " [Pack]");
  return rc == platform::kOk;
}

// Copies the records that stay (none for ZAP, those not marked deleted for
// PACK) from the table of `from` into the empty table of the current area,
// with their memos.
bool CopyRecords(uint8_t from, bool keep_none, UpkeepResult* result) {
  DbfFile& old = WorkAreas[from]->table;
  DbfFile& t = CurrentWorkArea()->table;
  const bool memos = CurrentWorkArea()->memo != nullptr && WorkAreas[from]->memo != nullptr;
  std::vector<const DbfField*> memo_fields;
  for (const DbfField& f : old.fields)
    if (f.type == 'M' && memos) memo_fields.push_back(&f);
  RecordSink sink(t);
  const uint16_t reclen = old.record_length;
  const size_t per_block = std::max<size_t>(kBlockBytes / reclen, 1);
  std::vector<uint8_t> block(per_block * reclen);
  for (int32_t first = 1; !keep_none && first <= old.record_count;) {
    const int32_t n = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(per_block), old.record_count - first + 1));
    const uint64_t at =
        static_cast<uint64_t>(old.header_length) + static_cast<uint64_t>(first - 1) * reclen;
    const uint16_t rc = old.file.ReadAt(at, block.data(), static_cast<size_t>(n) * reclen);
    if (rc != platform::kOk) {
      ReportError(rc, "Error reading " + old.file_name + " [Pack]");
      return false;
    }
    for (int32_t i = 0; i < n; ++i) {
      uint8_t* record = block.data() + static_cast<size_t>(i) * reclen;
      if (record[0] == '*') continue;
      for (const DbfField* f : memo_fields) {
        uint8_t* field = record + f->position;
        const int32_t ref =
            MemoReference(std::string(reinterpret_cast<const char*>(field), f->length));
        if (ref == 0) continue;
        const int32_t copied = CopyMemo(from, ref, false, false);
        if (ErrorCode != 0) return false;
        if (!PutMemoReference(field, f->length, copied)) {
          ReportError(kErrMemoWrite, "Memo block " + std::to_string(copied) + " of record " +
                                         std::to_string(first + i) + " does not fit field " +
                                         f->name + " [Pack]");
          return false;
        }
      }
      if (!sink.Add(record)) return false;
    }
    first += n;
  }
  if (!sink.Flush()) return false;
  t.record_count = sink.count();
  t.state = DbfState::Grown;
  result->kept = sink.count();
  result->removed = old.record_count - sink.count();
  return true;
}

// PACK (keep_none false) and ZAP (true).
UpkeepResult Rewrite(const std::string& table, bool keep_none) {
  UpkeepResult result;
  QuietErrors quiet;
  FirstError first;
  ErrorCode = 0;

  Select(0);
  if (ErrorCode == 0) USE(UseRequest{table, true, ""});
  first.NoteCurrent();
  if (first.code() != 0 || CurrentWorkArea() == nullptr) {
    result.error = first.code() != 0 ? first.Text() : "Cannot open " + table;
    return result;
  }
  const uint8_t area = CurrentArea;
  // The old table stays open, ours alone, until the new files have its names.
  struct CloseAtEnd {
    uint8_t area;
    ~CloseAtEnd() {
      Select(area);
      CloseArea();
    }
  } close_old{area};
  WorkArea* wa = CurrentWorkArea();
  const std::string table_file = wa->table.file_name;
  const std::string memo_file = wa->memo != nullptr ? wa->memo->name : std::string();
  const std::string index_file = ProductionIndexName();
  const bool indexed = HasProductionIndex() && platform::FileExists(index_file);
  const std::vector<TagDefinition> defs =
      indexed ? StoredTagDefinitions() : std::vector<TagDefinition>();
  first.NoteCurrent();
  // The old files are ours alone: their sizes come from our own opens.
  wa->table.file.Size(&result.table_before);
  if (wa->memo != nullptr) wa->memo->file.Size(&result.memo_before);
  if (indexed) result.index_before = SizeOf(index_file);

  RemoveStaleWorkFolders(table_file);
  WorkFolder work = WorkFolder::Beside(table_file);
  if (uint16_t err = work.Make(); err != platform::kOk) {
    result.error = "Cannot create the work folder " + work.path() + ": " + ErrorTableText(err);
    return result;
  }
  const std::string new_table = work.path() + "/" + BaseNameOf(table_file);
  const std::string new_memo =
      memo_file.empty() ? std::string() : work.path() + "/" + BaseNameOf(memo_file);
  const std::string new_index = work.path() + "/" + BaseNameOf(index_file);
  if (first.code() == 0) WriteEmptyCopy(wa->table, new_table);
  first.NoteCurrent();
  if (first.code() == 0 && !new_memo.empty())
    MakeMemoFile(new_memo, wa->memo->memo_type, wa->memo->block_size, "Pack");
  first.NoteCurrent();
  if (first.code() == 0) {
    Select(0);
    // Under an alias of its own: the old table holds its name.
    if (ErrorCode == 0) USE(UseRequest{new_table, true, "QV_NEW_TABLE"});
    first.NoteCurrent();
    if (first.code() == 0) CopyRecords(area, keep_none, &result);
    first.NoteCurrent();
    if (first.code() == 0 && indexed && !defs.empty()) MakeIndex(defs, new_index);
    first.NoteCurrent();
    if (CurrentArea != area) CloseArea();
    first.NoteCurrent();
  }
  if (first.code() != 0) {
    result.error = first.Text();
    return result;  // the work folder goes, the old table stays
  }

  std::vector<std::pair<std::string, std::string>> moves = {{new_table, table_file}};
  if (!new_memo.empty()) moves.emplace_back(new_memo, memo_file);
  if (indexed && !defs.empty()) moves.emplace_back(new_index, index_file);
  for (const auto& [from, to] : moves) {
    if (uint16_t err = FlushNamed(from); err != platform::kOk) {
      result.error = "Cannot write " + from + ": " + ErrorTableText(err);
      return result;
    }
  }
  // The table first: until it has its name nothing has changed. A failure
  // of a later rename leaves the rest in the work folder for the next run
  // to finish, as a kill would.
  for (const auto& [from, to] : moves) {
    if (uint16_t err = platform::RenameFile(from, to); err != platform::kOk) {
      result.error = "Cannot give " + from + " the name " + to + ": " + ErrorTableText(err);
      if (from != new_table) {
        // Kept for RemoveStaleWorkFolders: the table under its name needs them.
        work.Keep();
      }
      return result;
    }
  }
  platform::SyncDirectory(DirectoryOf(table_file));
  result.table_after = SizeOf(table_file);
  if (!memo_file.empty()) result.memo_after = SizeOf(memo_file);
  if (indexed) result.index_after = SizeOf(index_file);
  result.ok = true;
  return result;
}

}  // namespace

std::vector<TagDefinition> TagDefinitionsOfList(const std::vector<std::string>& list) {
  std::vector<TagDefinition> defs(list.size() / 2);
  for (size_t k = 0; k < defs.size(); ++k) {
    const std::string& line = list[2 * k];
    TagDefinition& d = defs[k];
    const size_t comma = line.find(',');
    d.name = line.substr(0, std::min<size_t>(comma, 10));
    if (comma != std::string::npos) {
      d.descending = comma + 1 < line.size() && line[comma + 1] == 'T';
      d.unique = comma + 3 < line.size() && line[comma + 3] == 'T';
      if (comma + 5 < line.size()) d.key_expr = line.substr(comma + 5, 220);
    }
    d.for_expr = list[2 * k + 1].substr(0, 220);
  }
  return defs;
}

std::vector<TagDefinition> StoredTagDefinitions() {
  if (CurrentWorkArea() == nullptr) return {};
  const std::string name = Mdx().empty() ? ProductionIndexName() : Mdx();
  if (!platform::FileExists(name)) return {};
  std::vector<std::string> list;
  ReadTagList(list, name);
  return TagDefinitionsOfList(list);
}

bool MakeProductionIndex(const std::vector<TagDefinition>& defs) {
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) {
    ReportError(kErrNoDatabase, "No database in use [MakeIndex]");
    return false;
  }
  const std::string target = ProductionIndexName();
  CloseIndex();
  ErrorCode = 0;
  if (defs.empty()) {
    if (platform::FileExists(target)) {
      if (uint16_t err = platform::DeleteFile(target); err != platform::kOk) {
        ReportError(err, "Cannot remove " + target + " [MakeIndex]");
        return false;
      }
    }
  } else {
    RemoveStaleWorkFolders(wa->table.file_name);
    WorkFolder work = WorkFolder::Beside(wa->table.file_name);
    if (uint16_t err = work.Make(); err != platform::kOk) {
      ReportError(err, "Cannot create the work folder " + work.path() + " [MakeIndex]");
      return false;
    }
    // Not named as an index while it is built: a build killed half-way is
    // no index the clean-up would move beside the table.
    const std::string built = work.path() + "/" + BaseNameOf(target) + ".new";
    if (!MakeIndex(defs, built)) return false;
    uint16_t err = FlushNamed(built);
    if (err == platform::kOk) err = platform::RenameFile(built, target);
    if (err != platform::kOk) {
      ReportError(err, "Cannot give the new index the name " + target + " [MakeIndex]");
      return false;
    }
    platform::SyncDirectory(DirectoryOf(target));
  }
  if (HasProductionIndex() != !defs.empty()) {
    SetProductionIndex(!defs.empty());
    WriteDbfHeader(wa->table);
  }
  return ErrorCode == 0;
}

UpkeepResult PackTable(const std::string& table) {
  return Rewrite(table, false);
}

UpkeepResult ZapTable(const std::string& table) {
  return Rewrite(table, true);
}

}  // namespace qv

#include "components/upkeep.h"

#include <algorithm>
#include <cstring>

#include "components/fielddefs.h"
#include "components/importtask.h"
#include "engine/expr/compiler.h"
#include "engine/memo/memo.h"
#include "engine/platform/codepage.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/services/numbers.h"
#include "engine/services/text.h"
#include "engine/table/dbf.h"
#include "engine/table/dbf_layout.h"
#include "engine/table/import.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

// Saves a setting and puts it back at the end of the scope.
template <typename T>
class KeepValue {
 public:
  KeepValue(T& setting, T value) : setting_(setting), saved_(setting) { setting_ = value; }
  ~KeepValue() { setting_ = saved_; }
  KeepValue(const KeepValue&) = delete;
  KeepValue& operator=(const KeepValue&) = delete;

 private:
  T& setting_;
  T saved_;
};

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
  DbfFile& old = Areas().WorkAreas[from]->table;
  DbfFile& t = CurrentWorkArea()->table;
  const bool memos = CurrentWorkArea()->memo != nullptr && Areas().WorkAreas[from]->memo != nullptr;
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
        if (Errors().ErrorCode != 0) return false;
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

// Gives the complete files of the work folder their names: each is written
// to the disk first, then renamed, the table first (until it has its name
// nothing has changed); `removals` (files of the old table the new one no
// longer has) go after the renames. A failure of a later rename leaves the
// rest in the work folder for the next run to finish, as a kill would.
bool InstallFiles(const std::vector<std::pair<std::string, std::string>>& moves,
                  const std::vector<std::string>& removals, WorkFolder& work, std::string* error) {
  for (const auto& [from, to] : moves) {
    if (uint16_t err = FlushNamed(from); err != platform::kOk) {
      *error = "Cannot write " + from + ": " + ErrorTableText(err);
      return false;
    }
  }
  for (size_t i = 0; i < moves.size(); ++i) {
    const auto& [from, to] = moves[i];
    if (uint16_t err = platform::RenameFile(from, to); err != platform::kOk) {
      *error = "Cannot give " + from + " the name " + to + ": " + ErrorTableText(err);
      if (i > 0) work.Keep();  // the table under its name needs the rest
      return false;
    }
  }
  for (const std::string& name : removals) platform::DeleteFile(name);
  if (!moves.empty()) platform::SyncDirectory(DirectoryOf(moves[0].second));
  return true;
}

// The work area closed when this ends: the old table of an upkeep task,
// held until its new files have taken its names.
struct CloseAreaAtEnd {
  uint8_t area;
  ~CloseAreaAtEnd() {
    Select(area);
    CloseArea();
  }
};

// Opens `table` exclusively in a free work area, which becomes current;
// false with *error set (the first error, or that it cannot be opened).
bool OpenExclusively(const std::string& table, FirstError& first, std::string* error) {
  Select(0);
  if (Errors().ErrorCode == 0) USE(UseRequest{table, true, ""});
  first.NoteCurrent();
  if (first.code() != 0 || CurrentWorkArea() == nullptr) {
    *error = first.code() != 0 ? first.Text() : "Cannot open " + table;
    return false;
  }
  // A table whose structural .cdx the engine does not keep is not rebuilt.
  if (RefuseStaleCdx(CurrentWorkArea()->table, "Upkeep")) {
    first.NoteCurrent();
    *error = first.Text();
    CloseArea();
    return false;
  }
  return true;
}

// Clears what killed runs left beside `table_file` and makes this run's work
// folder; false with *error set when it cannot be made.
bool MakeWorkFolder(const std::string& table_file, WorkFolder& work, std::string* error) {
  RemoveStaleWorkFolders(table_file);
  if (uint16_t err = work.Make(); err != platform::kOk) {
    *error = "Cannot create the work folder " + work.path() + ": " + ErrorTableText(err);
    return false;
  }
  return true;
}

// PACK (keep_none false) and ZAP (true).
UpkeepResult Rewrite(const std::string& table, bool keep_none) {
  UpkeepResult result;
  QuietErrors quiet;
  FirstError first;
  Errors().ErrorCode = 0;

  if (!OpenExclusively(table, first, &result.error)) return result;
  const uint8_t area = Areas().CurrentArea;
  // The old table stays open, ours alone, until the new files have its names.
  const CloseAreaAtEnd close_old{area};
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

  WorkFolder work = WorkFolder::Beside(table_file);
  if (!MakeWorkFolder(table_file, work, &result.error)) return result;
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
    // Read in the old table's page: a page its .cpg file names is not
    // beside the copy in the work folder, and the tags are built in it.
    KeepValue<int> page(Dbf().OpenCodePage, wa->table.code_page);
    Select(0);
    // Under an alias of its own: the old table holds its name.
    if (Errors().ErrorCode == 0) USE(UseRequest{new_table, true, "QV_NEW_TABLE"});
    first.NoteCurrent();
    if (first.code() == 0) CopyRecords(area, keep_none, &result);
    first.NoteCurrent();
    if (first.code() == 0 && indexed && !defs.empty()) MakeIndex(defs, new_index);
    first.NoteCurrent();
    if (Areas().CurrentArea != area) CloseArea();
    first.NoteCurrent();
  }
  if (first.code() != 0) {
    result.error = first.Text();
    return result;  // the work folder goes, the old table stays
  }

  std::vector<std::pair<std::string, std::string>> moves = {{new_table, table_file}};
  if (!new_memo.empty()) moves.emplace_back(new_memo, memo_file);
  if (indexed && !defs.empty()) moves.emplace_back(new_index, index_file);
  if (!InstallFiles(moves, {}, work, &result.error)) return result;
  result.table_after = SizeOf(table_file);
  if (!memo_file.empty()) result.memo_after = SizeOf(memo_file);
  if (indexed) result.index_after = SizeOf(index_file);
  result.ok = true;
  return result;
}

// The value of field f of the record in t's buffer as the import reads it
// back: texts without their padding blanks, numbers and dates as stored,
// logicals as their letter.
std::string StoredValue(const DbfFile& t, const DbfField& f) {
  std::string text(reinterpret_cast<const char*>(t.record.data()) + f.position, f.length);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  if (f.type != 'C') text = TrimLeft(text);
  return text;
}

// One CSV field: in double quotes, a quote inside doubled.
void AppendCsvField(std::string* line, const std::string& value) {
  *line += '"';
  for (char c : value) {
    if (c == '"') *line += '"';
    *line += c;
  }
  *line += '"';
}

bool SameName(const std::string& a, const std::string& b) {
  return AnsiUpper(AllTrim(a)) == AnsiUpper(AllTrim(b));
}

// Whether an expression text compiles on the table of the current area.
bool CompilesHere(const std::string& text) {
  if (AllTrim(text).empty()) return true;
  QuietErrors quiet;
  FirstError expected;  // a failure here is an answer, not the task's error
  CompiledExpr* e = AssignExpr(text);
  const bool ok = e != nullptr;
  if (e != nullptr) FreeExpr(e);
  Errors().ErrorCode = 0;
  return ok;
}

}  // namespace

AlterResult AlterTable(const std::string& table, const std::string& def_file,
                       const AlterOptions& options) {
  AlterResult result;
  QuietErrors quiet;
  FirstError first;
  Errors().ErrorCode = 0;

  TQvFieldDefs defs;
  std::vector<int> line_numbers;
  if (!ReadDefinitionLines(def_file, defs.DbfFields, &result.error, &line_numbers)) return result;
  if (!CheckFieldNames(def_file, defs.DbfFields, line_numbers, &result.error)) return result;

  if (!OpenExclusively(table, first, &result.error)) return result;
  const uint8_t area = Areas().CurrentArea;
  // The old table stays open, ours alone, until the new files have its names.
  const CloseAreaAtEnd close_old{area};
  WorkArea* wa = CurrentWorkArea();
  DbfFile& old = wa->table;
  for (const auto& rename : options.renames) {
    const std::string& from = rename.first;
    const bool known = std::any_of(old.fields.begin(), old.fields.end(),
                                   [&](const DbfField& f) { return SameName(f.name, from); });
    if (!known) {
      result.error = table + " has no field " + from + " to rename; it was left as it was";
      return result;
    }
  }
  const std::string table_file = old.file_name;
  const std::string memo_file = wa->memo != nullptr ? wa->memo->name : std::string();
  const std::string index_file = ProductionIndexName();
  const bool indexed = HasProductionIndex() && platform::FileExists(index_file);
  const std::vector<TagDefinition> stored =
      indexed ? StoredTagDefinitions() : std::vector<TagDefinition>();
  first.NoteCurrent();
  old.file.Size(&result.table_before);

  WorkFolder work = WorkFolder::Beside(table_file);
  if (!MakeWorkFolder(table_file, work, &result.error)) return result;
  const std::string new_table = work.path() + "/" + BaseNameOf(table_file);
  const std::string data_file = work.path() + "/records.csv";
  const std::string new_index = work.path() + "/" + BaseNameOf(index_file);
  {
    // The new table keeps the old one's code page, whether its language
    // byte, its .cpg file (a UTF-8 table stays one) or the caller named it.
    const bool named = old.code_page_source != CodePageSource::User;
    KeepValue<int> page(Dbf().NewTableCodePage, named ? old.code_page : 0);
    defs.DbfFileName = new_table;
    if (first.code() == 0 && !defs.CreateTableFromFields()) {
      first.NoteCurrent();
      if (first.code() == 0)
        result.error = "The field definitions of " + def_file + " do not describe a table";
    }
  }
  first.NoteCurrent();
  if (first.code() != 0 || !result.error.empty()) {
    if (result.error.empty()) result.error = first.Text();
    return result;
  }
  Select(0);
  if (Errors().ErrorCode == 0) USE(UseRequest{new_table, true, "QV_NEW_TABLE"});
  first.NoteCurrent();
  if (first.code() != 0) {
    result.error = first.Text();
    return result;
  }
  struct CloseNew {
    uint8_t area;
    bool open = true;
    void Close() {
      if (!open) return;
      open = false;
      Select(area);
      CloseArea();
    }
    ~CloseNew() { Close(); }
  } close_new{Areas().CurrentArea};
  WorkArea* nwa = CurrentWorkArea();
  DbfFile& now = nwa->table;

  // Where each new field takes its value from (-1: nowhere, it is blank).
  std::vector<int> source(now.fields.size(), -1);
  for (size_t i = 0; i < now.fields.size(); ++i) {
    std::string from = now.fields[i].name;
    for (const auto& [old_name, new_name] : options.renames)
      if (SameName(new_name, from)) from = old_name;
    for (size_t j = 0; j < old.fields.size(); ++j)
      if (SameName(old.fields[j].name, from)) source[i] = static_cast<int>(j);
  }
  // Tags whose expressions name a field that went.
  std::vector<TagDefinition> kept;
  for (const TagDefinition& d : stored) {
    if (CompilesHere(d.key_expr) && CompilesHere(d.for_expr)) {
      kept.push_back(d);
    } else {
      result.dropped_tags.push_back(d.name);
    }
  }
  if (!result.dropped_tags.empty() && !options.drop_tags) {
    std::string names;
    for (const std::string& n : result.dropped_tags) names += (names.empty() ? "" : ", ") + n;
    result.error = "The tag" + std::string(result.dropped_tags.size() == 1 ? " " : "s ") + names +
                   " of " + index_file + " name fields the new structure does not have " +
                   "(--drop-tags drops them); " + table + " was left as it was";
    return result;
  }

  // The values, one CSV line per record, read back by the import into the
  // new fields: each converted, and reported when it changes, as the import
  // does it.
  {
    std::string text;
    for (int32_t r = 1; r <= old.record_count && first.code() == 0; ++r) {
      GetDbfRecord(old, r);
      first.NoteCurrent();
      std::string line;
      bool any = false;
      for (size_t i = 0; i < now.fields.size(); ++i) {
        if (now.fields[i].type == 'M') continue;
        if (any) line += ',';
        any = true;
        std::string value;
        if (source[i] >= 0) {
          const DbfField& f = old.fields[static_cast<size_t>(source[i])];
          if (f.type == 'M') {
            Select(area);
            value = MemoTextOf(MemoReference(StoredValue(old, f)));
            Select(close_new.area);
          } else {
            value = StoredValue(old, f);
          }
        }
        AppendCsvField(&line, value);
      }
      text += (any ? line : std::string("\"\"")) + "\n";
    }
    platform::File out;
    uint16_t err = out.Create(data_file, platform::fmReadWrite | platform::fmShareExclusive);
    if (err == platform::kOk && !text.empty()) err = out.WriteAt(0, text.data(), text.size());
    const uint16_t close_err = out.Close();
    if (err == platform::kOk) err = close_err;
    if (err != platform::kOk) first.Note(err, "Cannot write " + data_file + " [Alter]");
  }
  if (first.code() == 0) {
    KeepValue<bool> csv(Importing().ImportCsv, true);
    KeepValue<bool> header(Importing().ImportHeader, false);
    KeepValue<bool> check(Importing().ImportCheckOnly, false);
    // The values were written in the ANSI page as the records read: they
    // are read back in that very page (not the page of the table's users'
    // text files, which a 852 table's ANSI page is not).
    KeepValue<ImportEncoding> encoding(Importing().ImportTextEncoding, ImportEncoding::Page);
    KeepValue<int> text_page(Importing().ImportTextPage, platform::AnsiCodePage());
    KeepValue<char> separator(Importing().ImportSeparator, ',');
    KeepValue<char> quote(Importing().ImportQuote, '"');
    int32_t imported = 0;
    try {
      imported = AppendDelimited(data_file);
    } catch (const ImportReadError& e) {
      first.Note(e.code, e.what());
    }
    first.NoteCurrent();
    if (first.code() == 0 && imported != old.record_count) {
      first.Note(kErrBeyondRange, std::to_string(imported) + " of " +
                                      std::to_string(old.record_count) +
                                      " records reached the new table [Alter]");
    }
  }
  platform::DeleteFile(data_file);
  result.changed = LastImportCounts().TotalChanges();
  if (first.code() != 0) {
    result.error = first.Text();
    return result;
  }
  if (options.strict && result.changed > 0) {
    result.refused_by_strict = true;
    result.error = std::to_string(result.changed) + (result.changed == 1 ? " value" : " values") +
                   " would not be kept as " + (result.changed == 1 ? "it was" : "they were") +
                   "; " + table + " was left as it was";
    return result;
  }

  // Deleted marks and memos follow their records, written into the new
  // records in place.
  struct MemoPair {
    const DbfField* to;
    const DbfField* from;
  };
  std::vector<MemoPair> memos;
  for (size_t i = 0; i < now.fields.size(); ++i)
    if (now.fields[i].type == 'M' && source[i] >= 0)
      memos.push_back({&now.fields[i], &old.fields[static_cast<size_t>(source[i])]});
  std::vector<uint8_t> from_bytes(old.record_length), to_bytes(now.record_length);
  for (int32_t r = 1; r <= old.record_count && first.code() == 0; ++r) {
    const uint64_t from_at =
        static_cast<uint64_t>(old.header_length) + static_cast<uint64_t>(r - 1) * old.record_length;
    const uint64_t to_at =
        static_cast<uint64_t>(now.header_length) + static_cast<uint64_t>(r - 1) * now.record_length;
    uint16_t rc = old.file.ReadAt(from_at, from_bytes.data(), from_bytes.size());
    if (rc == platform::kOk) rc = now.file.ReadAt(to_at, to_bytes.data(), to_bytes.size());
    if (rc != platform::kOk) {
      first.Note(rc, "Error reading the records [Alter]");
      break;
    }
    to_bytes[0] = from_bytes[0];
    // A field added, or one whose old value was blank, stays blank (the
    // import would store a 0 or a false there).
    for (size_t i = 0; i < now.fields.size(); ++i) {
      const DbfField& f = now.fields[i];
      if (f.type == 'M') continue;
      bool blank = source[i] < 0;
      if (!blank) {
        const DbfField& from = old.fields[static_cast<size_t>(source[i])];
        blank = from.type != 'M' && std::all_of(from_bytes.begin() + from.position,
                                                from_bytes.begin() + from.position + from.length,
                                                [](uint8_t b) { return b == ' ' || b == 0; });
      }
      if (blank) std::memset(to_bytes.data() + f.position, ' ', f.length);
    }
    for (const MemoPair& p : memos) {
      int32_t ref = 0;
      if (p.from->type == 'M') {
        const int32_t n = MemoReference(std::string(
            reinterpret_cast<const char*>(from_bytes.data()) + p.from->position, p.from->length));
        if (n != 0) ref = CopyMemo(area, n, false, false);
      } else {
        GetDbfRecord(old, r);
        const std::string text = StoredValue(old, *p.from);
        if (!text.empty()) ref = AddMemo(text);
      }
      first.NoteCurrent();
      if (first.code() == 0 &&
          !PutMemoReference(to_bytes.data() + p.to->position, p.to->length, ref))
        first.Note(kErrMemoWrite, "Memo block " + std::to_string(ref) + " does not fit [Alter]");
    }
    rc = now.file.WriteAt(to_at, to_bytes.data(), to_bytes.size());
    if (rc != platform::kOk) first.Note(rc, "Error writing " + new_table + " [Alter]");
  }
  // The tags left, rebuilt over the new records.
  if (first.code() == 0 && !kept.empty()) {
    MakeIndex(kept, new_index);
    first.NoteCurrent();
    if (first.code() == 0) {
      SetProductionIndex(true);
      WriteDbfHeader(now);
      first.NoteCurrent();
    }
  }
  const std::string new_memo = nwa->memo != nullptr ? nwa->memo->name : std::string();
  close_new.Close();
  first.NoteCurrent();
  if (first.code() != 0) {
    result.error = first.Text();
    return result;
  }

  std::vector<std::pair<std::string, std::string>> moves = {{new_table, table_file}};
  std::vector<std::string> removals;
  std::string memo_target;
  if (!new_memo.empty()) {
    const std::string ext = new_memo.substr(new_memo.rfind('.') + 1);
    memo_target = !memo_file.empty() && SameName(memo_file.substr(memo_file.rfind('.') + 1), ext)
                      ? memo_file
                      : platform::CompanionName(table_file, ext);
    moves.emplace_back(new_memo, memo_target);
  }
  if (!memo_file.empty() && memo_file != memo_target) removals.push_back(memo_file);
  if (!kept.empty()) {
    moves.emplace_back(new_index, index_file);
  } else if (indexed) {
    removals.push_back(index_file);
  }
  if (!InstallFiles(moves, removals, work, &result.error)) return result;
  result.table_after = SizeOf(table_file);
  result.kept = old.record_count;
  result.ok = true;
  return result;
}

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
  const std::string name =
      Mdx().empty() ? platform::ResolveExistingName(ProductionIndexName()) : Mdx();
  std::vector<TagDefinition> defs;
  std::string problem;
  if (!platform::FileExists(name) || !ReadTagDefinitions(name, &defs, &problem)) return {};
  return defs;
}

bool MakeProductionIndex(const std::vector<TagDefinition>& defs) {
  if (!defs.empty()) return RebuildProductionIndex(defs);
  WorkArea* wa = CurrentWorkArea();
  if (wa == nullptr) {
    ReportError(kErrNoDatabase, "No database in use [MakeIndex]");
    return false;
  }
  // No tag left: no index, and the header no longer claims one.
  const std::string target = platform::ResolveExistingName(ProductionIndexName());
  CloseIndex();
  Errors().ErrorCode = 0;
  if (platform::FileExists(target)) {
    if (uint16_t err = platform::DeleteFile(target); err != platform::kOk) {
      ReportError(err, "Cannot remove " + target + " [MakeIndex]");
      return false;
    }
  }
  if (HasProductionIndex()) {
    SetProductionIndex(false);
    WriteDbfHeader(wa->table);
  }
  return Errors().ErrorCode == 0;
}

UpkeepResult PackTable(const std::string& table) {
  return Rewrite(table, false);
}

UpkeepResult ZapTable(const std::string& table) {
  return Rewrite(table, true);
}

}  // namespace qv

#include "components/importtask.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "components/fielddefs.h"
#include "components/warnings.h"
#include "engine/index/index.h"
#include "engine/platform/clock.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/platform/system.h"
#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/services/text.h"
#include "engine/table/dbf.h"
#include "engine/table/import.h"
#include "engine/table/locks.h"
#include "engine/table/navigation.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

constexpr char kWorkFolderPrefix[] = ".QVTMP-";
// The second name of the old table that a replacing run keeps in its work
// folder until the new table has its name.
constexpr char kPreviousName[] = "previous";
// What a .cpg name beside the table held before a replacing run changed it
// (the old file under a second name, or an empty file for none), kept in
// the work folder as "previous-cpg-" + the name until the new table has its
// name: a run stopped before that gives each name back what it held.
constexpr char kPreviousCpgPrefix[] = "previous-cpg-";

using platform::ModificationTime;

bool IsFile(const std::string& path) {
  return platform::KindOfPath(path) == platform::PathKind::kFile;
}

bool StartsWithBom(const std::string& text) {
  return text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0;
}

// The directory part of a path with its trailing "/", or "" for a bare name.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens the data file as a stream, before anything else is touched: a file
// that cannot be read, a directory or a device is an error. A name without
// extension that does not exist is tried with ".TXT", as the import always
// has.
bool OpenDataSource(const std::string& data_file, platform::ReadStream& source,
                    std::string* error) {
  std::string name = data_file;
  if (name != "-") {
    name = platform::ResolveExistingName(data_file);
    if (!platform::FileExists(name) && !platform::DirectoryExists(name)) {
      std::string with_ext = platform::ResolveExistingName(DefaultExt(data_file, "TXT"));
      if (with_ext != DefaultExt(data_file, "TXT") || platform::FileExists(with_ext))
        name = with_ext;
    }
  }
  uint16_t err = source.Open(name);
  if (err == platform::kOk) return true;
  const char* why = nullptr;
  if (source.kind() == platform::ReadStream::Kind::Directory) why = "it is a directory";
  if (source.kind() == platform::ReadStream::Kind::Device)
    why = "it is a device, not a file or a pipe";
  *error = "Cannot read " + data_file + ": " + (why ? why : ErrorTableText(err));
  return false;
}

}  // namespace

WorkFolder::WorkFolder(const std::string& path) : path_(path) {}

WorkFolder::~WorkFolder() {
  if (made_) RemoveTree(path_);
}

WorkFolder WorkFolder::Beside(const std::string& table) {
  // The process's number tells other programs whose folder it is; the
  // second number keeps apart the folders of engines of one process that
  // work in the same directory at once.
  static std::atomic<uint32_t> made{0};
  return WorkFolder(DirectoryOf(table) + kWorkFolderPrefix + std::to_string(platform::ProcessId()) +
                    "-" + std::to_string(made.fetch_add(1, std::memory_order_relaxed)));
}

uint16_t WorkFolder::Make() {
  RemoveTree(path_);  // left by a killed program that had this number
  uint16_t err = platform::MakeDirectory(path_);
  made_ = err == platform::kOk;
  return err;
}

void WorkFolder::RemoveTree(const std::string& path) {
  platform::RemoveOwnFolder(path);
}

// Whether the header of a table file claims a production index (its flag
// byte; a dBASE II table has none).
bool ClaimsProductionIndex(const platform::File& table) {
  uint8_t header[32] = {};
  if (table.ReadAt(0, header, sizeof header) != platform::kOk) return false;
  return header[0] != 0x02 && header[28] != 0;
}

uint16_t FlushNamed(const std::string& name) {
  platform::File file;
  uint16_t err = file.Open(name, platform::fmReadWrite | platform::fmShareExclusive);
  if (err == platform::kOk) err = file.Flush();
  uint16_t close_err = file.Close();
  return err != platform::kOk ? err : close_err;
}

namespace {

// The memo file a new table got beside it, if any: its extension.
std::string MemoExtensionMade(const std::string& table_file) {
  for (const char* ext : {"DBT", "FPT"})
    if (IsFile(platform::CompanionName(table_file, ext))) return ext;
  return std::string();
}

// Takes the append lock for each block of a shared import: first through
// ALock with the engine's own retry settings, then, while another program
// holds it, again every 50 ms until the wait runs out.
class AppendTurn : public ImportTurn {
 public:
  AppendTurn(uint32_t wait_seconds, std::string table)
      : wait_ms_(wait_seconds * 1000u), table_(std::move(table)) {}

  bool Begin() override {
    const uint32_t start = platform::GetTickCount();
    for (;;) {
      if (ALock()) return true;
      if (Errors().ErrorCode != 0) return false;  // reported
      const uint32_t waited = platform::GetTickCount() - start;
      if (waited >= wait_ms_) {
        timed_out_ = true;
        ReportError(platform::kLockViolation,
                    "Cannot take the append lock of " + table_ + ": another program held it for " +
                        std::to_string(wait_ms_ / 1000) + " seconds [AppendDelimited]");
        return false;
      }
      platform::SleepMs(std::min<uint32_t>(50, wait_ms_ - waited));
    }
  }
  void End() override { Unlock(); }
  // A turn could not be had within the wait.
  bool TimedOut() const { return timed_out_; }

 private:
  bool timed_out_ = false;
  uint32_t wait_ms_;
  std::string table_;
};

}  // namespace

bool ReadDefinitionLines(const std::string& file_name, std::vector<std::string>& lines,
                         std::string* error, std::vector<int>* line_numbers) {
  lines.clear();
  if (line_numbers) line_numbers->clear();
  platform::File file;
  uint16_t err = file.Open(file_name, platform::fmRead | platform::fmShareDenyWrite);
  uint64_t size = 0;
  if (err == platform::kOk) err = file.Size(&size);
  std::string text(static_cast<size_t>(size), '\0');
  if (err == platform::kOk && size > 0) err = file.ReadAt(0, text.data(), text.size());
  if (err != platform::kOk) {
    if (error) *error = "Cannot read " + file_name + ": " + ErrorTableText(err);
    return false;
  }
  if (StartsWithBom(text)) text.erase(0, 3);
  // A text file ends at its first end-of-file mark.
  size_t eof = text.find('\x1A');
  if (eof != std::string::npos) text.resize(eof);
  size_t start = 0;
  int number = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    ++number;
    std::string line = AllTrim(text.substr(start, end - start));
    if (!line.empty()) {
      lines.push_back(std::move(line));
      if (line_numbers) line_numbers->push_back(number);
    }
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  return true;
}

bool CheckDefinitionLines(const std::string& file_name, std::vector<std::string>& lines,
                          const std::vector<int>& line_numbers, std::string* error,
                          std::vector<std::string>* warnings) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const int number = i < line_numbers.size() ? line_numbers[i] : static_cast<int>(i + 1);
    const std::string where =
        file_name + " line " + std::to_string(number) + " (" + lines[i] + "): ";
    const auto commas = std::count(lines[i].begin(), lines[i].end(), ',');
    if (commas == 2) lines[i] += ",0";  // no decimals: none
    if (commas != 2 && commas != 3) {
      *error = where + "a definition line is name,type,length,decimals";
      return false;
    }
    FieldLineParts parts = SplitFieldLine(lines[i]);
    const char type = parts.type.empty() ? ' ' : parts.type[0];
    if (type == 'X') {
      // The creation passes the line by.
      warnings->push_back(where + "type X defines no field; the line is left out");
      continue;
    }
    if (parts.name.empty() || parts.type.empty()) {
      *error = where + (parts.name.empty() ? "the field has no name" : "the field has no type");
      return false;
    }
    for (char c : parts.name) {
      const bool ok =
          (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) {
        *error = where + "a field name has the letters A to Z, digits and '_' only";
        return false;
      }
    }
    const bool vfp = Dbf().NewTableLayout == DbfLayout::VisualFoxPro;
    if (std::strchr("CDFLMNcdflmn", type) == nullptr &&
        !(vfp && std::strchr("IBYTVQGWibytvqgw", type) != nullptr)) {
      *error = where + "unknown type '" + parts.type +
               "' (C text, N or F number, L logical, D date, M memo; X leaves the line out" +
               (vfp ? "; Visual FoxPro also I, B, Y, T, V, Q, G, W)" : ")");
      return false;
    }
    if (parts.name.size() > 10) {
      // The creation keeps the first 10.
      warnings->push_back(where + "the name " + parts.name +
                          " has more than 10 characters; the field is named " +
                          parts.name.substr(0, 10));
    }
  }
  return true;
}

bool CheckFieldNames(const std::string& file_name, const std::vector<std::string>& lines,
                     const std::vector<int>& line_numbers, std::string* error) {
  std::vector<std::pair<std::string, size_t>> seen;  // field name as stored, line index
  for (size_t i = 0; i < lines.size(); ++i) {
    if (std::count(lines[i].begin(), lines[i].end(), ',') != 3) continue;  // makes no table
    FieldLineParts parts = SplitFieldLine(lines[i]);
    if (!parts.type.empty() && parts.type[0] == 'X') continue;  // defines no field
    // The name as the table will hold it: 10 characters, trimmed, upper case.
    std::string name = parts.name.substr(0, 10);
    while (!name.empty() && static_cast<uint8_t>(name.back()) <= ' ') name.pop_back();
    name = AnsiUpper(TrimLeft(name));
    if (name.empty()) continue;  // refused by the creation itself
    for (const auto& [other, j] : seen) {
      if (other != name) continue;
      auto where = [&](size_t k) {
        const int n = k < line_numbers.size() ? line_numbers[k] : static_cast<int>(k + 1);
        return "line " + std::to_string(n) + " (" + lines[k] + ")";
      };
      *error = "Field name " + name + " is defined twice in " + file_name + ": " + where(j) +
               " and " + where(i);
      return false;
    }
    seen.emplace_back(name, i);
  }
  return true;
}

namespace {

// Gives each .cpg name beside the table that a replacing run changed back
// what it held before (see kPreviousCpgPrefix): the table under the name is
// still the old one.
void PutBackCodePageFiles(const std::string& folder, const std::string& dir) {
  std::vector<platform::DirEntry> kept;
  if (platform::FindFiles(folder, std::string(kPreviousCpgPrefix) + "*", &kept) != platform::kOk)
    return;
  const size_t prefix = std::strlen(kPreviousCpgPrefix);
  for (const platform::DirEntry& e : kept) {
    if (e.is_dir || e.is_link || e.name.size() <= prefix) continue;
    const std::string beside = dir + e.name.substr(prefix);
    if (e.size > 0)
      platform::RenameFile(folder + "/" + e.name, beside);
    else
      platform::DeleteFile(beside);
  }
}

// Puts the new table's .cpg file (if it has one) beside the table and
// removes an old one it has none for, keeping what each name held in the
// work folder first. False, with the reason, when that cannot be done.
bool ChangeCodePageFiles(const std::string& new_table, const std::string& table_file,
                         const std::string& folder, std::string* error) {
  const std::string made = platform::CompanionName(new_table, "cpg");
  const std::string target = platform::CompanionName(table_file, "cpg");
  const std::string old = platform::ResolveExistingName(target);
  const bool has_old = IsFile(old), has_new = IsFile(made);
  if (!has_old && !has_new) return true;
  const std::string dir = DirectoryOf(table_file);
  std::vector<std::string> names;
  if (has_old) names.push_back(BaseNameOf(old));
  if (has_new && (!has_old || old != target)) names.push_back(BaseNameOf(target));
  for (const std::string& name : names) {
    const std::string keep = folder + "/" + kPreviousCpgPrefix + name;
    uint16_t err = platform::kOk;
    if (IsFile(dir + name)) {
      err = platform::LinkFile(dir + name, keep);
    } else {
      platform::File none;
      err = none.Create(keep, platform::fmReadWrite | platform::fmShareExclusive);
      if (err == platform::kOk) err = none.Close();
    }
    if (err != platform::kOk) {
      *error = "Cannot keep the code-page file " + dir + name +
               " in the work folder: " + ErrorTableText(err);
      return false;
    }
  }
  uint16_t err = platform::kOk;
  if (has_old && (!has_new || old != target)) err = platform::DeleteFile(old);
  if (err == platform::kOk && has_new) err = platform::RenameFile(made, target);
  if (err != platform::kOk) {
    *error = "Cannot give the new code-page file the name " + target + ": " + ErrorTableText(err);
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> RemoveStaleWorkFolders(const std::string& table,
                                                std::vector<std::string>* kept) {
  const std::string dir = DirectoryOf(table);
  std::vector<std::string> finished;
  std::vector<platform::DirEntry> entries;
  if (platform::FindFiles(dir, std::string(kWorkFolderPrefix) + "*", &entries) != platform::kOk)
    return finished;
  const size_t prefix = std::strlen(kWorkFolderPrefix);
  for (const platform::DirEntry& e : entries) {
    // Only folders this user's programs made: a link to a folder, or a
    // folder of another user, is not ours to empty.
    if (!e.is_dir || e.is_link || !e.own || e.name.size() <= prefix ||
        e.name.compare(0, prefix, kWorkFolderPrefix) != 0)
      continue;
    // The process number, then (since several engines may work in one
    // directory) "-" and the folder's own number.
    const std::string number = e.name.substr(prefix);
    const std::string digits = number.substr(0, number.find('-'));
    const std::string own = digits.size() < number.size() ? number.substr(digits.size() + 1) : "0";
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos || own.empty() ||
        own.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const int32_t pid = std::stoi(digits);
    if (pid == platform::ProcessId() || platform::ProcessAlive(pid)) continue;
    const std::string folder = dir + e.name;
    // The new table leaves the folder first, its memo file second and its
    // index third: a folder that holds these and no table was left between
    // the renames, and the table under the real name points into that memo
    // file. Their move is finished; anything else in a folder is dropped.
    // A memo file beside the table written after the one left behind holds
    // memos written since through the new table: it is not replaced, and the
    // folder stays, keeping the other.
    std::vector<platform::DirEntry> files;
    std::vector<std::string> companions;
    bool table_left = false;
    if (platform::FindFiles(folder, "*", &files) == platform::kOk) {
      for (const platform::DirEntry& f : files) {
        if (f.is_dir || f.name.rfind(kPreviousName, 0) == 0) continue;
        const size_t dot = f.name.rfind('.');
        const std::string upper = dot == std::string::npos ? "" : AnsiUpper(f.name.substr(dot));
        // A link is never moved beside the table as its memo file or index.
        if ((upper == ".DBT" || upper == ".FPT" || upper == ".MDX") && !f.is_link && f.own)
          companions.push_back(f.name);
        else
          table_left = true;
      }
    }
    bool keep_folder = false;
    if (table_left) {
      // Stopped before the new table had its name: the old table stands,
      // and the .cpg names take back what they held.
      PutBackCodePageFiles(folder, dir);
    } else {
      for (const std::string& c : companions) {
        const bool index = AnsiUpper(c.substr(c.rfind('.'))) == ".MDX";
        int64_t left_at = 0, beside_at = 0;
        if (!index && ModificationTime(folder + "/" + c, &left_at) &&
            ModificationTime(dir + c, &beside_at) && beside_at > left_at) {
          keep_folder = true;
          if (kept != nullptr) kept->push_back(folder + "/" + c);
          continue;
        }
        if (platform::RenameFile(folder + "/" + c, dir + c) == platform::kOk)
          finished.push_back(dir + c);
      }
    }
    if (!keep_folder) WorkFolder::RemoveTree(folder);
  }
  if (!finished.empty()) platform::SyncDirectory(dir);
  return finished;
}

bool ParseTableFormat(const std::string& name, TableFormat* out) {
  const struct {
    const char* name;
    TableFormat format;
  } kFormats[] = {{"dbase3", TableFormat::DBase3},
                  {"dbase4", TableFormat::DBase4},
                  {"foxpro", TableFormat::FoxPro},
                  {"vfp", TableFormat::VisualFoxPro}};
  for (const auto& f : kFormats) {
    if (name == f.name) {
      *out = f.format;
      return true;
    }
  }
  return false;
}

namespace {

// The memo type (and so the version byte) of a format; 0 for the default.
uint8_t MemoTypeOfFormat(TableFormat format) {
  switch (format) {
    case TableFormat::DBase3:
      return 0x83;
    case TableFormat::DBase4:
      return 0x8B;
    case TableFormat::FoxPro:
    case TableFormat::VisualFoxPro:
      return 0xF5;  // (Visual FoxPro: its memo layout; NewTableLayout makes the table)
    default:
      return 0;
  }
}

// DefaultMemoType and NewTableLayout for the life of one creation.
class MemoTypeScope {
 public:
  MemoTypeScope(uint8_t memo_type, DbfLayout layout)
      : saved_(Dbf().DefaultMemoType), saved_layout_(Dbf().NewTableLayout) {
    if (memo_type != 0) Dbf().DefaultMemoType = memo_type;
    Dbf().NewTableLayout = layout;
  }
  ~MemoTypeScope() {
    Dbf().DefaultMemoType = saved_;
    Dbf().NewTableLayout = saved_layout_;
  }
  MemoTypeScope(const MemoTypeScope&) = delete;
  MemoTypeScope& operator=(const MemoTypeScope&) = delete;

 private:
  uint8_t saved_;
  DbfLayout saved_layout_;
};

}  // namespace

ImportTaskResult CreateAndImport(const std::string& def_file, const std::string& data_file,
                                 const std::string& table, const ImportOptions& options) {
  ImportTaskResult result;
  QuietErrors quiet;
  FirstError first;
  Errors().ErrorCode = 0;
  const MemoTypeScope memo_type(MemoTypeOfFormat(options.format),
                                options.format == TableFormat::VisualFoxPro
                                    ? DbfLayout::VisualFoxPro
                                    : DbfLayout::Ordinary);

  platform::ReadStream source;
  if (!OpenDataSource(data_file, source, &result.error)) return result;

  TQvFieldDefs defs;
  std::vector<int> line_numbers;
  if (!ReadDefinitionLines(def_file, defs.DbfFields, &result.error, &line_numbers)) return result;
  if (!CheckDefinitionLines(def_file, defs.DbfFields, line_numbers, &result.error,
                            &result.warnings) ||
      !CheckFieldNames(def_file, defs.DbfFields, line_numbers, &result.error)) {
    ShowResourceWarning("Could not create '%s'", table);
    return result;
  }

  // The names are used exactly as given (blanks included): an existing file
  // of another case is another table.
  if (table.empty()) {
    result.error = "The table name is empty";
    return result;
  }
  const std::string table_file = DefaultExtInCase(table, "DBF");
  const std::string dir = DirectoryOf(table_file);
  platform::File old_table;  // held exclusively until the new table has its name
  if (IsFile(table_file)) {
    if (!options.replace) {
      result.table_exists = true;
      result.error = table_file + " exists already; it was left as it was";
      return result;
    }
    uint16_t err = old_table.Open(table_file, platform::fmReadWrite | platform::fmShareExclusive);
    if (err == platform::kSharingViolation) {
      result.error = table_file + " is in use by another program; it was left as it was";
      return result;
    }
    if (err != platform::kOk) {
      result.error = "Cannot replace " + table_file + ": " + ErrorTableText(err);
      return result;
    }
  }

  // The tags of the table replaced, read from its index, are built on the
  // new data; without them (--no-index) the old index goes with the old
  // table, so that no index lies beside a table it does not describe.
  const std::string old_index =
      platform::ResolveExistingName(platform::CompanionName(table_file, "MDX"));
  const bool old_index_exists = old_table.IsOpen() && IsFile(old_index);
  std::vector<TagDefinition> tags;
  if (old_index_exists && options.keep_index && ClaimsProductionIndex(old_table)) {
    std::string problem;
    if (!ReadTagDefinitions(old_index, &tags, &problem)) {
      result.error = "The tags of " + old_index + " cannot be read (" + problem +
                     "); --no-index replaces the table without them";
      return result;
    }
  }

  RemoveStaleWorkFolders(table_file);
  WorkFolder work = WorkFolder::Beside(table_file);
  if (uint16_t err = work.Make(); err != platform::kOk) {
    if (!dir.empty() && platform::KindOfPath(dir) != platform::PathKind::kDirectory)
      err = platform::kPathNotFound;
    result.error = "Cannot create " + table_file + ": " + ErrorTableText(err);
    return result;
  }
  const std::string new_table = work.path() + "/" + BaseNameOf(table_file);

  defs.DbfFileName = new_table;
  if (!defs.CreateTableFromFields()) {
    ShowResourceWarning("Could not create '%s'", table);
    result.error = first.code() != 0 ? first.Text()
                   : Errors().ErrorCode != 0
                       ? ErrorText(Errors().ErrorCode) + ": " + Errors().ErrorMessage
                       : "The field definitions of " + def_file +
                             " do not describe a table (each line needs "
                             "name, type, length, decimals)";
    return result;
  }

  Select(0);
  first.NoteCurrent();
  if (first.code() == 0) USE(UseRequest{new_table, true, ""});
  first.NoteCurrent();
  if (first.code() == 0) {
    SetDelimitedFormat(options.separator, options.quote, 0);
    try {
      result.imported = AppendDelimited(source);
    } catch (const ImportReadError& e) {
      first.Note(e.code, e.what());
    }
    first.NoteCurrent();
  }
  CloseArea();
  first.NoteCurrent();
  if (first.code() == 0 && !tags.empty()) {
    // The old table's tags, built whole on the new records.
    USE(UseRequest{new_table, true, ""});
    first.NoteCurrent();
    if (first.code() == 0 && MakeIndex(tags, "")) {
      SetProductionIndex(true);
      WriteDbfHeader(CurrentWorkArea()->table);
    }
    first.NoteCurrent();
    CloseArea();
    first.NoteCurrent();
    if (first.code() != 0) {
      result.error = "The tags of " + old_index +
                     " cannot be built on the new table: " + first.Text() +
                     " (--no-index replaces the table without them)";
      return result;
    }
  }
  if (first.code() != 0) {
    result.error = first.Text();
    return result;  // the work folder goes, the old table stays
  }

  // The new table is complete: on the disk first, then under its name. The
  // table file goes first, its memo file second and its index third; a
  // program killed between them leaves the others alone in its work folder,
  // and the next create-import in the folder or `repair` finishes the move
  // (RemoveStaleWorkFolders). A failure of the second rename puts the old
  // table file back (a second name of it is kept in the work folder
  // meanwhile), or takes the new one away when there was none.
  const std::string memo_ext = MemoExtensionMade(new_table);
  const std::string new_memo = memo_ext.empty() ? "" : platform::CompanionName(new_table, memo_ext);
  const std::string new_index = tags.empty() ? "" : platform::CompanionName(new_table, "MDX");
  uint16_t err = FlushNamed(new_table);
  if (err == platform::kOk && !new_memo.empty()) err = FlushNamed(new_memo);
  if (err == platform::kOk && !new_index.empty()) err = FlushNamed(new_index);
  if (err != platform::kOk) {
    result.error = "Cannot write the new table " + table_file + ": " + ErrorTableText(err);
    return result;
  }
  // The .cpg file naming the new table's page goes first, and an old one
  // the new table has none for goes too: the table never stands under its
  // name without its own. What each name held is kept in the work folder
  // until the table has its name, so that a failure, or the next run after
  // a kill, gives it back to the old table.
  if (!ChangeCodePageFiles(new_table, table_file, work.path(), &result.error)) {
    PutBackCodePageFiles(work.path(), dir);
    return result;
  }
  const std::string previous = work.path() + "/" + kPreviousName;
  const bool kept = old_table.IsOpen() && platform::LinkFile(table_file, previous) == platform::kOk;
  err = old_table.IsOpen() ? platform::RenameFile(new_table, table_file)
                           : platform::RenameFileNoReplace(new_table, table_file);
  if (err != platform::kOk) {
    PutBackCodePageFiles(work.path(), dir);
    if (!old_table.IsOpen() && IsFile(table_file)) {
      result.table_exists = !options.replace;
      result.error = table_file + " was made by another program meanwhile; it was left as it was";
    } else {
      result.error =
          "Cannot give the new table the name " + table_file + ": " + ErrorTableText(err);
    }
    return result;
  }
  if (!new_memo.empty()) {
    err = platform::RenameFile(new_memo, platform::CompanionName(table_file, memo_ext));
    if (err != platform::kOk) {
      if (kept) {
        platform::RenameFile(previous, table_file);
      } else if (!old_table.IsOpen()) {
        platform::DeleteFile(table_file);
      }
      PutBackCodePageFiles(work.path(), dir);
      result.error = "Cannot give the new memo file the name " +
                     platform::CompanionName(table_file, memo_ext) + ": " + ErrorTableText(err);
      return result;
    }
  }
  // The index: the new one over the old, or the old one out of the way.
  if (!new_index.empty()) {
    err = platform::RenameFile(
        new_index, old_index_exists ? old_index : platform::CompanionName(table_file, "MDX"));
  } else if (old_index_exists) {
    err = platform::RenameFile(old_index, work.path() + "/" + kPreviousName + "-index");
  }
  if (err != platform::kOk) {
    // The table is new already: an old index must not stay beside it.
    if (old_index_exists) platform::DeleteFile(old_index);
    result.error = "Cannot give the new table its index " +
                   platform::CompanionName(table_file, "MDX") + ": " + ErrorTableText(err);
    return result;
  }
  // What the renames did is made to last; they are done either way.
  platform::SyncDirectory(dir);
  result.ok = true;
  result.tags = static_cast<int32_t>(tags.size());
  return result;
}

ImportTaskResult ImportIntoTable(const std::string& table, const std::string& data_file,
                                 const ImportOptions& options) {
  ImportTaskResult result;
  QuietErrors quiet;
  FirstError first;
  Errors().ErrorCode = 0;

  platform::ReadStream source;
  if (!OpenDataSource(data_file, source, &result.error)) return result;

  Select(0);
  if (Errors().ErrorCode == 0) USE(UseRequest{table, false, ""});
  first.NoteCurrent();
  if (first.code() != 0) {
    result.error = first.Text();
    return result;
  }
  // Every tag of the production index takes the keys of the new records; a
  // table whose index cannot be opened takes no records.
  if (HasProductionIndex()) {
    SetIndexTo("");
    if (Errors().ErrorCode == 0) Set_Order_To(0);
    first.NoteCurrent();
    if (first.code() != 0) {
      CloseArea();
      result.error = first.Text();
      return result;
    }
  }
  AppendTurn turn(options.wait_seconds, DbfName());
  SetDelimitedFormat(options.separator, options.quote, 0);
  try {
    result.imported = AppendDelimited(source, &turn);
  } catch (const ImportReadError& e) {
    first.Note(e.code, e.what());
  }
  first.NoteCurrent();
  // Date, count and end marker under the lock, so that no other program's
  // count is overwritten by an older one; the close then has nothing to write.
  // Also after a failure (a count that could not be written with its block
  // gets another chance), but not after waiting in vain for a turn; the
  // close then writes nothing, as it would do so without the lock.
  WorkArea* wa = CurrentWorkArea();
  if (wa != nullptr && wa->table.state != DbfState::Clean) {
    if (!turn.TimedOut() && turn.Begin()) {
      RefreshRecCount();
      CommitDbf(wa->table);
      first.NoteCurrent();
      turn.End();
    }
    first.NoteCurrent();
    wa->table.state = DbfState::Clean;
  }
  CloseArea();
  first.NoteCurrent();
  result.error = first.Text();
  result.ok = first.code() == 0;
  result.kept = !result.ok && result.imported > 0;
  return result;
}

}  // namespace qv

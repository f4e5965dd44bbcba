// create-import, import and fields: making a table from a definition file
// and filling it from delimited text or CSV, appending such text to a table,
// and the definition lines of a table.
//
// The imports report every value that is not stored as the data file gives
// it: the first 20 on standard error as
//   LINE:FIELD: given 'TEXT', stored 'VALUE' (why)
// then the count of each kind; the summary line on standard output names
// the records imported, the lines skipped and the values changed. With
// --strict any such change is an error (exit status 2) and nothing is kept:
// the whole file is checked first, without writing, and only a file without
// changes is imported.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "components/fielddefs.h"
#include "components/importtask.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/platform/system.h"
#include "engine/platform/ui.h"
#include "engine/services/errors.h"
#include "engine/services/numbers.h"
#include "engine/table/import.h"
#include "engine/table/workarea.h"
#include "tools/qvdbf/commands.h"
#include "tools/qvdbf/import_report.h"

namespace qvdbf {

namespace {

struct ImportArgs {
  std::vector<std::string> names;
  qv::ImportOptions options;  // separator '\0' until parsed: ';', or ',' for CSV
  bool csv = false;
  bool header = false;
  bool strict = false;
  bool no_index = false;
};

bool ParseImportArgs(const std::vector<std::string>& args, ImportArgs* out, std::string* error) {
  bool quote_given = false;
  out->options.separator = '\0';
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--sep" || a == "--quote") {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      const std::string& v = args[++i];
      if (!CharacterOption(a, v, a == "--quote",
                           a == "--sep" ? &out->options.separator : &out->options.quote, error))
        return false;
      quote_given = quote_given || a == "--quote";
    } else if (a == "--replace") {
      out->options.replace = true;
    } else if (a == "--no-index") {
      out->options.keep_index = false;
      out->no_index = true;
    } else if (a == "--wait") {
      const std::string v = i + 1 < args.size() ? args[++i] : std::string();
      char* end = nullptr;
      const unsigned long seconds = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || v[0] == '-' || seconds > 86400) {
        *error = "--wait takes a number of seconds (0 to 86400), not '" + v + "'";
        return false;
      }
      out->options.wait_seconds = static_cast<uint32_t>(seconds);
    } else if (a == "--csv") {
      out->csv = true;
    } else if (a == "--header") {
      out->header = true;
    } else if (a == "--strict") {
      out->strict = true;
    } else if (a == "--format") {
      const std::string v = i + 1 < args.size() ? args[++i] : std::string();
      if (!qv::ParseTableFormat(v, &out->options.format)) {
        *error = "--format takes dbase3, dbase4, foxpro or vfp, not '" + v + "'";
        return false;
      }
    } else if (a == "--decimal-comma") {
      // Numbers of DATA have a decimal comma (and "." between thousands),
      // whatever the user's locale says.
      qv::Numbers().DecimalChar = ',';
      qv::Numbers().ThousandsChar = '.';
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      *error = "unknown option: " + a;
      return false;
    } else {
      out->names.push_back(a);  // a file name: the bytes as given
    }
  }
  if (out->csv && quote_given) {
    *error = "--quote does not go with --csv (CSV quotes with '\"')";
    return false;
  }
  char& sep = out->options.separator;
  if (sep == '\0') sep = out->csv ? ',' : ';';
  if (out->csv) out->options.quote = '"';
  if (out->csv && (sep == '"' || sep == '\r' || sep == '\n')) {
    *error = "--sep cannot be a quote or a line end";
    return false;
  }
  return true;
}

// The import settings and the observer for the time of one command.
class ImportScope {
 public:
  ImportScope(const ImportArgs& a, qv::ImportObserver* observer, bool check_only) {
    qv::Importing().ImportCsv = a.csv;
    qv::Importing().ImportHeader = a.header;
    qv::Importing().ImportCheckOnly = check_only;
    qv::SetImportObserver(observer);
    // The bytes each thread takes at a time, for tests that want small
    // files read in many chunks.
    if (const char* chunk = std::getenv("QVDBF_IMPORT_CHUNK_BYTES"))
      qv::Importing().ImportChunkBytes = std::strtoull(chunk, nullptr, 10);
  }
  ~ImportScope() {
    qv::Importing().ImportCsv = false;
    qv::Importing().ImportHeader = false;
    qv::Importing().ImportCheckOnly = false;
    qv::Importing().ImportChunkBytes = 0;
    qv::SetImportObserver(nullptr);
  }
  ImportScope(const ImportScope&) = delete;
  ImportScope& operator=(const ImportScope&) = delete;
};

// What the creation took otherwise than written, on standard error.
void PrintWarnings(const qv::ImportTaskResult& r) {
  for (const std::string& w : r.warnings) std::fprintf(stderr, "qvdbf: warning: %s\n", w.c_str());
}

// After an import: the header warning, the report and the summary line.
int Finish(const qv::ImportTaskResult& r, const ImportArgs& a, const ChangeReport& report) {
  // A --strict run told the definition warnings with its check already.
  if (!a.strict) PrintWarnings(r);
  if (!r.ok) {
    std::string text = r.error;
    if (r.table_exists) text += " (--replace replaces it)";
    PrintEngineError(text);  // names and lines of files as they are, engine text converted
    if (r.kept)
      std::fprintf(stderr, "qvdbf: %s before the error stay in the table\n",
                   Plural(r.imported, "record imported", "records imported").c_str());
    return kExitFailed;
  }
  const qv::ImportCounts& counts = qv::LastImportCounts();
  if (a.header && qv::LastImportColumns() == qv::ImportColumns::ByPosition) {
    std::string names;
    for (const std::string& n : qv::LastImportUnmatchedNames())
      names += (names.empty() ? "'" : ", '") + n + "'";
    std::fprintf(stderr,
                 "qvdbf: warning: the header names %s, which %s no field of the table; the "
                 "columns go to the fields by position\n",
                 names.empty() ? "nothing" : names.c_str(),
                 qv::LastImportUnmatchedNames().size() == 1 ? "is" : "are");
  }
  report.Print(counts);
  std::fflush(stderr);
  std::printf("%s, %s, %s\n", Plural(r.imported, "record imported", "records imported").c_str(),
              Plural(counts.skipped, "line skipped", "lines skipped").c_str(),
              Plural(counts.TotalChanges(), "value changed", "values changed").c_str());
  if (r.tags > 0)
    std::printf("%s of the replaced table's index built on the new records\n",
                Plural(r.tags, "tag", "tags").c_str());
  return kExitOk;
}

// --strict found changes: the report and the error, exit status 2.
int StrictRefusal(const ChangeReport& report, const char* kept) {
  const qv::ImportCounts& counts = qv::LastImportCounts();
  report.Print(counts);
  std::fprintf(stderr, "qvdbf: --strict: %s would not be stored as given; %s\n",
               Plural(counts.TotalChanges(), "value", "values").c_str(), kept);
  return kExitUsage;
}

// A new empty folder for the check of a create-import; removed with the
// object.
class ScratchFolder {
 public:
  explicit ScratchFolder(bool wanted) {
    if (!wanted) return;
    std::string pattern = qv::platform::TempPath();
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += "qvdbf-check.XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

int NoScratchFolder() {
  std::fprintf(stderr, "qvdbf: no scratch folder for the --strict check in %s\n",
               qv::platform::TempPath().c_str());
  return kExitFailed;
}

// A --strict import reads its data twice. A pipe or standard input can be
// read only once, so it is first copied into the scratch folder; the name
// to read is answered (the data's own name for a file, and when the copy
// cannot be made: the import then reports what is wrong).
std::string DataReadTwice(const std::string& data, const ScratchFolder& scratch) {
  if (data != "-" && qv::platform::KindOfPath(data) != qv::platform::PathKind::kOther) return data;
  qv::platform::ReadStream in;
  if (in.Open(data) != qv::platform::kOk) return data;
  const std::string copy = scratch.Path() + "/data.txt";
  qv::platform::File out;
  if (out.Create(copy, qv::platform::fmReadWrite | qv::platform::fmShareExclusive) !=
      qv::platform::kOk)
    return data;
  std::vector<char> block(1 << 20);
  uint64_t at = 0;
  for (;;) {
    size_t got = 0;
    if (in.Read(block.data(), block.size(), &got) != qv::platform::kOk) return data;
    if (got == 0) break;
    if (out.WriteAt(at, block.data(), got) != qv::platform::kOk) return data;
    at += got;
  }
  return copy;
}

}  // namespace

// A separator or quote option: one character, "tab" or "\t" for a tab; with
// `may_be_none` also "none" (or an empty text), which switches quoting off.
bool CharacterOption(const std::string& option, const std::string& value, bool may_be_none,
                     char* out, std::string* error) {
  std::string v = FromTerminal(value);
  if (may_be_none && (v.empty() || v == "none")) {
    *out = '\0';
    return true;
  }
  if (v == "\\t" || v == "tab") v = "\t";
  if (v.size() != 1) {
    *error = option + " takes one character, not '" + value + "'";
    return false;
  }
  *out = v[0];
  return true;
}

int CmdCreateImport(const std::vector<std::string>& args) {
  ImportArgs a;
  std::string error;
  if (!ParseImportArgs(args, &a, &error)) return UsageError(error);
  if (a.names.size() < 3) return UsageError("needs DEFS, DATA and TABLE");
  if (a.names.size() > 3) return UsageError("too many arguments: '" + a.names[3] + "'");
  ChangeReport report;
  ScratchFolder scratch(a.strict);
  std::string data = a.names[1];
  if (a.strict) {
    // The check: the table made in a scratch folder, every value checked,
    // nothing stored; the real table is made only when nothing would change.
    if (scratch.Path().empty()) return NoScratchFolder();
    data = DataReadTwice(data, scratch);
    ImportScope scope(a, &report, true);
    qv::ImportTaskResult check =
        qv::CreateAndImport(a.names[0], data, scratch.Path() + "/check.dbf", a.options);
    PrintWarnings(check);
    if (!check.ok) return Finish(check, a, report);
    if (qv::LastImportCounts().TotalChanges() > 0)
      return StrictRefusal(report, "no table was made");
  }
  // The definition warnings were shown by the check already.
  qv::platform::RecordingUi quiet;
  qv::platform::UiServices* shown = a.strict ? qv::platform::SetUi(&quiet) : nullptr;
  ImportScope scope(a, &report, false);
  const qv::ImportTaskResult r = qv::CreateAndImport(a.names[0], data, a.names[2], a.options);
  if (shown != nullptr) qv::platform::SetUi(shown);
  return Finish(r, a, report);
}

int CmdImport(const std::vector<std::string>& args) {
  ImportArgs a;
  std::string error;
  if (!ParseImportArgs(args, &a, &error)) return UsageError(error);
  if (a.no_index) return UsageError("--no-index goes with create-import --replace");
  if (a.names.size() < 2) return UsageError("needs TABLE and DATA");
  if (a.names.size() > 2) return UsageError("too many arguments: '" + a.names[2] + "'");
  if (a.options.format != qv::TableFormat::Default)
    return UsageError("--format is for create-import: an existing table keeps its level");
  ChangeReport report;
  ScratchFolder scratch(a.strict);
  std::string data = a.names[1];
  if (a.strict) {
    // The check: the table opened for reading only, every value checked
    // against its fields, nothing written.
    if (scratch.Path().empty()) return NoScratchFolder();
    data = DataReadTwice(data, scratch);
    if (!OpenTableForReading(a.names[0])) return kExitFailed;
    qv::Areas().OpenModeOverride = -1;
    {
      ImportScope scope(a, &report, true);
      qv::SetDelimitedFormat(a.options.separator, a.options.quote, 0);
      qv::AppendDelimited(data);
    }
    qv::CloseArea();
    if (qv::LastImportCounts().TotalChanges() > 0)
      return StrictRefusal(report, "the table was left as it was");
  }
  ImportScope scope(a, &report, false);
  return Finish(qv::ImportIntoTable(a.names[0], data, a.options), a, report);
}

int CmdFields(const std::vector<std::string>& args) {
  if (const std::string problem = OnlyTableArgument(args); !problem.empty())
    return UsageError(problem);
  if (!OpenTableForReading(args[0])) return 1;
  // The definitions as create-import takes them (corrected as it corrects
  // them), but a text field keeps its real width (300 for a wide one of
  // another writer), and
  // only ASCII letters of a name are lowered: a name in another script
  // stays as the table holds it.
  // The types of Visual FoxPro and dBASE 7 tables are shown as their
  // descriptors have them, and dBASE 7 names whole.
  const qv::TQvFieldDefs defs;
  std::vector<std::string> lines;
  const qv::DbfFile& t = qv::CurrentWorkArea()->table;
  const bool own_types =
      t.layout == qv::DbfLayout::VisualFoxPro || t.layout == qv::DbfLayout::DBase7;
  for (const qv::DbfField& f : t.fields) {
    qv::DbfField def = f;
    for (char& c : def.name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (own_types && f.letter != ' ') {
      def.type = f.letter;
    } else if (f.type != 'C') {
      defs.CorrectFieldDef(def);
    }
    lines.push_back(qv::FieldDefinitionLine(def.name, def.type, def.length, def.decimals));
  }
  for (const std::string& line : lines) std::printf("%s\n", ToTerminal(line).c_str());
  qv::CloseArea();
  return 0;
}

}  // namespace qvdbf

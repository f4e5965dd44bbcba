// qvdbf info TABLE: what the header and the field table say, and whether
// the companion files the header asks for (memo file, production index)
// are there.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/platform/codepage.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/workarea.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

namespace {

std::string LayoutName(qv::DbfLayout layout) {
  switch (layout) {
    case qv::DbfLayout::DBase2:
      return "dBASE II";
    case qv::DbfLayout::DBase7:
      return "dBASE 7";
    case qv::DbfLayout::VisualFoxPro:
      return "Visual FoxPro";
    default:
      return "dBASE III/IV";
  }
}

// The header's date of last update. The header holds the year less 1900;
// several writers store it less 2000 (the last two digits), so a year
// before 1980, older than any table, is one of theirs.
std::string DateText(const std::string& yyyymmdd) {
  if (yyyymmdd.size() != 8) return yyyymmdd;
  std::string year = yyyymmdd.substr(0, 4);
  const int y = std::atoi(year.c_str());
  if (y >= 1900 && y < 1980) year = std::to_string(y + 100);
  return year + "-" + yyyymmdd.substr(4, 2) + "-" + yyyymmdd.substr(6, 2);
}

// The page of the table's text and where it came from: the header's
// language byte, the .cpg file beside it, the --codepage option, or the
// user's language.
std::string CodePageText(const qv::DbfFile& t) {
  char text[160];
  const std::string page = t.code_page == qv::platform::kUtf8CodePage ? std::string("UTF-8")
                                                                      : std::to_string(t.code_page);
  const unsigned byte = t.header[29];
  switch (t.code_page_source) {
    case qv::CodePageSource::Header:
      std::snprintf(text, sizeof text, "%s (language byte 0x%02X)", page.c_str(), byte);
      break;
    case qv::CodePageSource::CpgFile:
      std::snprintf(
          text, sizeof text, "%s (%s; language byte 0x%02X)", page.c_str(),
          qv::platform::ResolveExistingName(qv::platform::CompanionName(t.file_name, "cpg"))
              .c_str(),
          byte);
      break;
    case qv::CodePageSource::OpenOption:
      std::snprintf(text, sizeof text, "%s (--codepage; language byte 0x%02X)", page.c_str(), byte);
      break;
    case qv::CodePageSource::User:
      std::snprintf(text, sizeof text, "%s (the user's language; language byte 0x%02X)",
                    page.c_str(), byte);
      break;
  }
  return text;
}

// A companion file the header asks for: "yes (name on disk)", or "yes, but
// NAME is missing". `missing` collects the names not found.
std::string Companion(const qv::DbfFile& t, const std::string& ext, std::string* missing) {
  const std::string name = qv::platform::CompanionName(t.file_name, ext);
  if (qv::platform::FileExists(name))
    return "yes (" + qv::platform::ResolveExistingName(name) + ")";
  if (!missing->empty()) *missing += " and ";
  *missing += name;
  return "yes, but " + name + " is missing";
}

// The flag of a production MDX; that of a Visual FoxPro or FoxPro table's
// structural .cdx is none.
bool HasIndexFlag(const qv::DbfFile& t) {
  return t.layout != qv::DbfLayout::DBase2 && t.layout != qv::DbfLayout::VisualFoxPro &&
         !t.structural_cdx && t.header[28] != 0;
}

// The flags of a Visual FoxPro field, after its line in the field table.
std::string FieldNotes(const qv::DbfField& f) {
  std::string notes;
  if (f.null_bit >= 0) notes += "  null";
  if ((f.flags & qv::kFieldBinary) != 0 && f.storage == qv::FieldStorage::Text) notes += "  binary";
  if (f.autoincrement) {
    notes += "  autoincrement (next " + std::to_string(f.next_value);
    if (f.storage == qv::FieldStorage::Int32) notes += ", step " + std::to_string(f.step);
    notes += ")";
  }
  return notes;
}

// Opens only the table file (header and field table), never its companions.
// False with the engine error in ErrorCode.
bool OpenHeader(const std::string& name, qv::DbfFile* t) {
  t->file_name = qv::UseFileName(name);
  t->oem_table = !qv::Dbf().TableIsAnsi;
  qv::OpenDbf(*t, 0x40);  // read only, deny none
  if (qv::Errors().ErrorCode != 0) return false;
  qv::ChooseTablePage(*t);
  return true;
}

}  // namespace

std::string MissingCompanions(const std::string& name) {
  qv::QuietErrors quiet;
  qv::DbfFile t;
  if (!OpenHeader(name, &t)) {
    qv::Errors().ErrorCode = 0;
    return std::string();
  }
  std::string missing;
  if (t.has_memo) Companion(t, qv::MemoExtension(t.header[0]), &missing);
  if (HasIndexFlag(t)) Companion(t, "MDX", &missing);
  qv::CloseDbf(t);
  qv::Errors().ErrorCode = 0;
  return missing;
}

int CmdInfo(const std::vector<std::string>& args) {
  if (const std::string problem = OnlyTableArgument(args); !problem.empty())
    return UsageError(problem);
  if (args[0].empty()) return UsageError("the table name is empty");
  // The header alone: info works on a table whose memo file or production
  // index is missing, and says so.
  qv::DbfFile t;
  if (!OpenHeader(args[0], &t)) return kExitFailed;  // raised, main prints it
  WarnAboutRecordCount(t, args[0]);
  std::string missing;
  std::printf("Table:            %s\n", t.file_name.c_str());  // bytes, as on disk
  std::printf("Layout:           %s\n", LayoutName(t.layout).c_str());
  std::printf("Version byte:     0x%02X\n", t.header[0]);
  std::printf("Last update:      %s\n", DateText(t.update_date).c_str());
  std::printf("Records:          %d\n", t.record_count);
  std::printf("Header length:    %d\n", t.header_length);
  std::printf("Record length:    %u\n", t.record_length);
  std::printf("Code page:        %s\n", CodePageText(t).c_str());
  std::printf("Memo file:        %s\n",
              t.has_memo ? Companion(t, qv::MemoExtension(t.header[0]), &missing).c_str() : "no");
  std::string index = HasIndexFlag(t) ? Companion(t, "MDX", &missing) : "no";
  if (index.starts_with("yes (")) index = "yes";  // its file and tags follow
  std::printf("Production index: %s\n", index.c_str());
  if (t.structural_cdx) {
    std::string cdx_missing;  // the engine reads the table without it
    std::printf("Structural index: %s (Visual FoxPro's; the engine does not keep it)\n",
                Companion(t, "CDX", &cdx_missing).c_str());
  }
  if (missing.empty() && HasIndexFlag(t)) {
    // The tags, read from the index file itself: no semaphore is needed for
    // that, so that info works on read-only media too.
    PrintIndexInfo(
        qv::platform::ResolveExistingName(qv::platform::CompanionName(t.file_name, "MDX")));
  }
  std::printf("Fields:           %u\n", t.field_count);
  std::printf("  %3s  %-10s  %-4s  %3s  %3s  %5s\n", "#", "Name", "Type", "Len", "Dec", "Pos");
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const qv::DbfField& f = t.fields[i];
    std::printf("  %3zu  %-10s  %-4c  %3u  %3u  %5u%s\n", i + 1, ToTerminal(f.name).c_str(),
                f.letter != ' ' ? f.letter : f.type, f.length, f.decimals, f.position,
                FieldNotes(f).c_str());
  }
  qv::CloseDbf(t);
  if (!missing.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "qvdbf: %s is missing: list and export cannot read this table\n",
                 missing.c_str());
  }
  return kExitOk;
}

}  // namespace qvdbf

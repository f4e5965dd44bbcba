// qvdbf info TABLE: what the header and the field table say.
#include <cstdio>
#include <string>

#include "engine/table/dbf.h"
#include "engine/table/navigation.h"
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
    default:
      return "dBASE III/IV";
  }
}

std::string DateText(const std::string& yyyymmdd) {
  if (yyyymmdd.size() != 8) return yyyymmdd;
  return yyyymmdd.substr(0, 4) + "-" + yyyymmdd.substr(4, 2) + "-" + yyyymmdd.substr(6, 2);
}

// The page of the table's text and where it came from: the header's
// language byte, the --codepage option, or the user's language.
std::string CodePageText(const qv::DbfFile& t) {
  char text[96];
  if (t.code_page_from_header) {
    std::snprintf(text, sizeof text, "%d (language byte 0x%02X)", t.code_page, t.header[29]);
  } else if (qv::OpenCodePage != 0) {
    std::snprintf(text, sizeof text, "%d (--codepage; language byte 0x%02X)", t.code_page,
                  t.header[29]);
  } else {
    std::snprintf(text, sizeof text, "%d (the user's language; language byte 0x%02X)", t.code_page,
                  t.header[29]);
  }
  return text;
}

}  // namespace

int CmdInfo(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("no table given");
  if (args[0].starts_with("-") && args[0] != "-") return UsageError("unknown option: " + args[0]);
  if (args.size() != 1) return UsageError("one table only, not '" + args[1] + "'");
  if (!OpenTableForReading(args[0])) return 1;
  const qv::DbfFile& t = qv::CurrentWorkArea()->table;
  const int32_t records = qv::RecCount();
  std::printf("Table:            %s\n", t.file_name.c_str());  // bytes, as on disk
  std::printf("Layout:           %s\n", LayoutName(t.layout).c_str());
  std::printf("Version byte:     0x%02X\n", t.header[0]);
  std::printf("Last update:      %s\n", DateText(t.update_date).c_str());
  std::printf("Records:          %d\n", records);
  std::printf("Header length:    %d\n", t.header_length);
  std::printf("Record length:    %u\n", t.record_length);
  std::printf("Code page:        %s\n", CodePageText(t).c_str());
  std::printf("Memo file:        %s\n", t.has_memo ? "yes" : "no");
  std::printf("Production index: %s\n", qv::HasProductionIndex() ? "yes" : "no");
  PrintIndexInfo();
  std::printf("Fields:           %u\n", t.field_count);
  std::printf("  %3s  %-10s  %-4s  %3s  %3s  %5s\n", "#", "Name", "Type", "Len", "Dec", "Pos");
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const qv::DbfField& f = t.fields[i];
    std::printf("  %3zu  %-10s  %-4c  %3u  %3u  %5u\n", i + 1, ToTerminal(f.name).c_str(), f.type,
                f.length, f.decimals, f.position);
  }
  return 0;
}

}  // namespace qvdbf

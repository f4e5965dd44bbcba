// qvdbf info: the header values, layout and field table of a table file.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/platform/codepage.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/recimage.h"

namespace qvdbf {

using Args = std::vector<std::string>;

// Prints the engine's full error text and gives the exit status of a failure.
int ReportFailure() {
  std::string text = qv::LastErrorText();
  if (text.empty()) text = qv::ErrorText(qv::ErrorCode);
  std::fprintf(stderr, "%s\n", qv::platform::AnsiToUtf8(text).c_str());
  return 1;
}

// Opens a table for reading only, letting others read and write it.
bool OpenForReading(const std::string& name, qv::DbfFile& dbf) {
  dbf.file_name = qv::platform::Utf8ToAnsi(name);
  dbf.oem_table = !qv::TableIsAnsi;
  qv::OpenDbf(dbf, qv::platform::fmRead | qv::platform::fmShareDenyNone);
  return qv::ErrorCode == 0;
}

int Cmd_info(const Args& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: qvdbf info TABLE.DBF\n");
    return 2;
  }
  qv::DbfFile dbf;
  if (!OpenForReading(args[0], dbf)) return ReportFailure();
  const char* layout = dbf.layout == qv::DbfLayout::DBase2   ? "dBASE II"
                       : dbf.layout == qv::DbfLayout::DBase7 ? "dBASE 7"
                                                             : "dBASE III/IV";
  std::printf("file:           %s\n", qv::platform::AnsiToUtf8(dbf.file_name).c_str());
  std::printf("version byte:   0x%02X (%s)\n", dbf.header[0], layout);
  std::printf("memo file:      %s\n", dbf.has_memo ? "yes" : "no");
  std::printf("last update:    %s\n", dbf.update_date.c_str());
  std::printf("records:        %d\n", dbf.record_count);
  std::printf("header length:  %d\n", dbf.header_length);
  std::printf("record length:  %u\n", dbf.record_length);
  if (dbf.layout != qv::DbfLayout::DBase2) {
    std::printf("production index: %s\n", dbf.header[28] != 0 ? "yes" : "no");
  }
  std::printf("record image:   %zu bytes\n", qv::RecordImageSize(dbf));
  std::printf("fields:         %d\n", dbf.field_count);
  std::printf("  %-3s %-10s %-4s %6s %4s %8s\n", "#", "name", "type", "length", "dec", "position");
  for (size_t i = 0; i < dbf.fields.size(); ++i) {
    const qv::DbfField& f = dbf.fields[i];
    std::printf("  %-3zu %-10s %-4c %6u %4u %8u\n", i + 1, qv::platform::AnsiToUtf8(f.name).c_str(),
                f.type, f.length, f.decimals, f.position);
  }
  qv::CloseDbf(dbf);
  return qv::ErrorCode == 0 ? 0 : ReportFailure();
}

}  // namespace qvdbf

// qvdbf list: one line per record, the fields separated by tabs. Without
// --raw each field shows its value as the record image holds it (dates in the
// current date layout, numbers as numbers, logicals as T or F, memo fields
// as their block number); with --raw the text stored in the record.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/platform/codepage.h"
#include "engine/services/errors.h"
#include "engine/services/real48.h"
#include "engine/table/dbf.h"
#include "engine/table/recimage.h"

namespace qvdbf {

using Args = std::vector<std::string>;

int ReportFailure();
bool OpenForReading(const std::string& name, qv::DbfFile& dbf);

namespace {

std::string SlotText(const qv::DbfField& f, const uint8_t* slot) {
  switch (f.type) {
    case 'C':
    case 'D':
      return std::string(reinterpret_cast<const char*>(slot + 1), slot[0]);
    case 'L':
      return slot[0] != 0 ? "T" : "F";
    case 'N':
    case 'F':
      if (f.decimals > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", f.decimals > 30 ? 30 : f.decimals,
                      qv::DecodeReal48(slot));
        return buf;
      }
      [[fallthrough]];
    default: {
      uint32_t u = 0;
      for (int i = 3; i >= 0; --i) u = (u << 8) | slot[i];
      return std::to_string(static_cast<int32_t>(u));
    }
  }
}

}  // namespace

int Cmd_list(const Args& args) {
  bool raw = false;
  std::string name;
  for (const std::string& a : args) {
    if (a == "--raw") {
      raw = true;
    } else if (name.empty()) {
      name = a;
    } else {
      name.clear();
      break;
    }
  }
  if (name.empty()) {
    std::fprintf(stderr, "usage: qvdbf list TABLE.DBF [--raw]\n");
    return 2;
  }
  qv::DbfFile dbf;
  if (!OpenForReading(name, dbf)) return ReportFailure();
  std::vector<uint8_t> image(qv::RecordImageSize(dbf), 0);
  int rc = 0;
  for (int32_t n = 1; n <= dbf.record_count; ++n) {
    qv::GetDbfRecord(dbf, n);
    if (qv::ErrorCode != 0) {
      rc = ReportFailure();
      break;
    }
    std::string line = dbf.record[0] == '*' ? "*" : " ";
    if (raw) {
      for (const qv::DbfField& f : dbf.fields) {
        line += '\t';
        line.append(reinterpret_cast<const char*>(dbf.record.data()) + f.position, f.length);
      }
    } else {
      qv::ScatterRecord(dbf, image.data());
      for (size_t i = 0; i < dbf.fields.size(); ++i) {
        line += '\t';
        line +=
            SlotText(dbf.fields[i], image.data() + qv::SlotOffset(dbf, static_cast<int>(i + 1)));
      }
    }
    std::printf("%s\n", qv::platform::AnsiToUtf8(line).c_str());
  }
  qv::CloseDbf(dbf);
  if (rc == 0 && qv::ErrorCode != 0) rc = ReportFailure();
  return rc;
}

}  // namespace qvdbf

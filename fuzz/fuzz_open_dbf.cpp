// Feeds arbitrary bytes to the table-file reader: the first byte picks the
// settings (extra version bytes, counting records from the file size, OEM
// text, date layout), the rest is the file. Whatever opens is read, scattered
// into a record image, gathered back, rewritten, appended to and closed; an
// image made of the input's bytes is gathered too. The file lies in memory
// (platform::kMemoryFolder): a run makes no system call for it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/platform/files.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/recimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string name = std::string(qv::platform::kMemoryFolder) + "f.dbf";
  qv::SetHandleErrorsAtOnce(false);
  qv::ResetDbfSettings();
  uint8_t knobs = size > 0 ? data[0] : 0;
  if (size > 0) {
    ++data;
    --size;
  }
  if (knobs & 0x01) qv::Dbf().ExtraDbfVersion = 0x30;
  if (knobs & 0x02) qv::Dbf().ExtraMemoDbfVersion = 0x31;
  qv::Dbf().AutoFixRecCount = (knobs & 0x04) != 0;
  qv::Dates().CenturyOn = (knobs & 0x08) != 0;
  qv::Dates().DateFormatCode = static_cast<uint8_t>((knobs >> 4) % 9);

  qv::platform::PutMemoryFile(name, data, size);

  qv::DbfFile dbf;
  dbf.file_name = name;
  dbf.oem_table = (knobs & 0x80) != 0;
  qv::OpenDbf(dbf, 0x12);
  if (qv::Errors().ErrorCode == 0) {
    std::vector<uint8_t> image(qv::RecordImageSize(dbf) + 1, 0);
    int32_t last = dbf.record_count;
    for (int32_t n = 1; n <= last && n <= 16; ++n) {
      qv::GetDbfRecord(dbf, n);
      qv::ScatterRecord(dbf, image.data());
      qv::GatherRecord(dbf, image.data());
      if (n == 1) qv::PutDbfRecord(dbf, n);
    }
    if (last > 16) qv::GetDbfRecord(dbf, last);
    // An image as a caller might leave it: any bytes at all in every slot.
    for (size_t i = 0; i < image.size(); ++i) image[i] = data[(size - 1 - i % size)];
    qv::GatherRecord(dbf, image.data());
    qv::ScatterRecord(dbf, image.data());
    qv::GetDbfRecord(dbf, 0);
    qv::PutDeleteFlag(dbf, 1);
    if (dbf.record_count < 1000) qv::AppendDbfRecord(dbf);
    qv::CommitDbf(dbf);
    qv::CloseDbf(dbf);
  }
  dbf.Reset();
  qv::platform::ClearMemoryFiles();
  return 0;
}

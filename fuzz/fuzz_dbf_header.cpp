// Feeds arbitrary bytes to the table header parser, with no file at all: the
// first byte picks the settings (extra version bytes) and how much longer
// than the bytes the file claims to be; the rest is the start of the file.
// A header the parser accepts must describe a table the engine can read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/table/dbf.h"
#include "engine/table/dbf_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t knobs = data[0];
  ++data;
  --size;
  qv::ResetDbfSettings();
  if (knobs & 0x01) qv::Dbf().ExtraDbfVersion = 0x30;
  if (knobs & 0x02) qv::Dbf().ExtraMemoDbfVersion = 0x31;
  const uint64_t file_size = size + (knobs & 0x04 ? 0 : static_cast<uint64_t>(knobs >> 3) * 512);
  const size_t wanted = qv::DbfHeaderBytes(data, size);
  qv::DbfHeader header;
  qv::DbfHeaderError error;
  if (!qv::ParseDbfHeader(data, std::min(size, wanted), file_size, "t.dbf", &header, &error)) {
    if (error.code == 0 || error.message.empty()) std::abort();
    return 0;
  }
  // A dBASE II list may end in its first slot: a table without fields.
  const bool fieldless = header.fields.empty() && header.layout != qv::DbfLayout::DBase2;
  if (header.record_length < 1 || fieldless || header.fields.size() > 255 ||
      header.record_count < 0 || header.record_count > qv::kMaxDbfRecords ||
      header.header_length < 1) {
    std::abort();
  }
  for (const qv::DbfField& f : header.fields) {
    if (f.position < 1 || f.name.empty() || f.name.size() > 10) std::abort();
  }
  return 0;
}

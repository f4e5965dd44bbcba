// Feeds damaged index files to the index engine beside a small table. The
// first byte picks the work: with its low bit set the rest of the input is
// the whole index file; otherwise the rest is a list of patches (two bytes
// of offset, one byte of value) applied to a good index of three tags, with
// the second bit set only to its nodes (the header and the tags' anchors
// stay valid, so that every run gets as far as the trees). The
// index is then opened and every tag walked both ways and searched, so that
// node counts, pointers out of the file and cycles of node pointers meet the
// descents and climbs. Table and index lie in memory
// (platform::kMemoryFolder): a run makes no system call for them.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/compiler.h"
#include "engine/index/index.h"
#include "engine/index/mdx_format.h"
#include "engine/platform/files.h"
#include "engine/services/errors.h"
#include "engine/table/table.h"

namespace {

constexpr int kRecords = 150;
std::vector<uint8_t> good_index;
std::vector<size_t> node_bytes;  // offsets in good_index of the bytes of its nodes

const std::string kTable = std::string(qv::platform::kMemoryFolder) + "t.dbf";
const std::string kIndex = std::string(qv::platform::kMemoryFolder) + "t.mdx";

void MakeTable() {
  std::vector<qv::DbfField> defs(2);
  defs[0].name = "NAME";
  defs[0].type = 'C';
  defs[0].length = 6;
  defs[1].name = "AMT";
  defs[1].type = 'N';
  defs[1].length = 6;
  defs[1].decimals = 1;
  qv::DbfFile dbf;
  qv::CreateDbf(dbf, kTable, defs);
  qv::DbfFile t;
  t.file_name = kTable;
  qv::OpenDbf(t, 0x12);
  // 150 records: the NAME and AMT tags have leaves under a branch, and a run
  // walks the three tags both ways in a few milliseconds.
  for (int i = 0; i < kRecords; ++i) {
    char rec[14];
    std::snprintf(rec, sizeof rec, " N%-5d%6.1f", (i * 37) % 101, (i % 17) - 8.5);
    std::memcpy(t.record.data(), rec, 13);
    qv::AppendDbfRecord(t);
  }
  qv::CloseDbf(t);
}

void Walk(int steps) {
  qv::GoTop();
  for (int i = 0; i < steps && !qv::dEOF() && qv::Errors().ErrorCode == 0; ++i) qv::SKIP(1);
  qv::GoBottom();
  for (int i = 0; i < steps && !qv::dBOF() && qv::Errors().ErrorCode == 0; ++i) qv::SKIP(-1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv::StartTableEngine();
  qv::StartExprEngine();
  qv::StartIndexEngine();
  qv::SetHandleErrorsAtOnce(false);
  MakeTable();
  qv::USE(kTable + " exclusive");
  qv::TagDefinition a, b, c;
  a.name = "NAME";
  a.key_expr = "NAME";
  b.name = "AMT";
  b.key_expr = "AMT";
  b.descending = true;
  c.name = "POS";
  c.key_expr = "NAME";
  c.for_expr = "AMT > 0";
  c.unique = true;
  qv::MakeIndex({a, b, c}, "");
  qv::CloseArea();
  good_index = qv::platform::MemoryFileBytes(kIndex);
  if (good_index.size() < qv::kMdxMinFileSize) std::abort();  // the build failed
  qv::MdxHeaderImage header;
  std::copy_n(good_index.begin(), header.size(), header.begin());
  std::vector<bool> anchor(good_index.size(), false);
  for (int t = 1; t <= qv::TagCount(header); ++t) {
    const size_t at = size_t{qv::TagAnchorBlock(header, t)} * qv::kMdxBlockSize;
    for (size_t i = at; i < at + qv::kMdxNodeSize && i < anchor.size(); ++i) anchor[i] = true;
  }
  for (size_t i = qv::kMdxHeaderSize; i < good_index.size(); ++i)
    if (!anchor[i]) node_bytes.push_back(i);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  qv::SetHandleErrorsAtOnce(false);
  std::vector<uint8_t> file;
  if ((data[0] & 1) != 0) {
    file.assign(data + 1, data + size);
  } else {
    file = good_index;
    const bool nodes_only = (data[0] & 2) != 0;
    for (size_t i = 1; i + 2 < size; i += 3) {
      const size_t offset = static_cast<size_t>(data[i]) << 8 | data[i + 1];
      const size_t at = nodes_only ? node_bytes[offset % node_bytes.size()] : offset % file.size();
      file[at] = data[i + 2];
    }
  }
  qv::platform::PutMemoryFile(kIndex, file.data(), file.size());
  try {
    qv::USE(kTable + " exclusive");
    if (qv::Errors().ErrorCode == 0 && qv::SetIndexTo("")) {
      for (int order = 1; order <= 3; ++order) {
        qv::Errors().ErrorCode = 0;
        qv::Set_Order_To(order);
        Walk(kRecords + 50);
        qv::Errors().ErrorCode = 0;
        for (const char* key : {"N5", "N100", "-3.5", "Z"}) {
          qv::Find(key);
          qv::Errors().ErrorCode = 0;
        }
      }
    }
  } catch (const qv::EQuorvinError&) {
  }
  try {
    qv::CloseArea();
  } catch (const qv::EQuorvinError&) {
  }
  qv::Errors().ErrorCode = 0;
  return 0;
}

// Feeds arbitrary bytes to the memo store as a memo file beside a small
// table. The first byte picks the memo type and the work to do, the next
// four are the memo references of the table's four records, the rest is the
// memo file. Every memo is read into the line pad, as whole text and as a
// stream (with a seek to its end); then memos are rewritten in place, added,
// streamed, copied into a second table and the file is packed, so that the
// free-chain walk and the block bookkeeping meet damaged headers too. The
// files lie in memory (platform::kMemoryFolder); a pack's work file goes to
// the disk, and its rename back is refused as between two drives.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/memo/memo.h"
#include "engine/memo/memostream.h"
#include "engine/memo/memotext.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/table.h"

namespace {

const uint8_t kTypes[4] = {0x83, 0x8B, 0x8C, 0xF5};

bool MakeTable(const std::string& name, uint8_t type, const int32_t* refs, int count) {
  qv::Dbf().DefaultMemoType = type;
  qv::DbfField a;
  a.name = "NAME";
  a.type = 'C';
  a.length = 5;
  qv::DbfField b;
  b.name = "NOTES";
  b.type = 'M';
  b.length = 10;
  std::vector<qv::DbfField> defs = {a, b};
  qv::DbfFile dbf;
  qv::CreateDbf(dbf, name, defs);
  if (qv::Errors().ErrorCode != 0) return false;
  qv::DbfFile t;
  t.file_name = name;
  qv::OpenDbf(t, 0x12);
  if (qv::Errors().ErrorCode != 0) return false;
  for (int i = 0; i < count; ++i) {
    char rec[17];
    std::snprintf(rec, sizeof rec, " R%-4d%10d", i, static_cast<int>(refs[i]));
    std::memcpy(t.record.data(), rec, 16);
    qv::AppendDbfRecord(t);
  }
  qv::CloseDbf(t);
  return qv::Errors().ErrorCode == 0;
}

void Swap(uint8_t* p, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) p[i] ^= 0x20;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir =
      std::string(tmp != nullptr ? tmp : "/tmp") + "/qv_fuzz_memo_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  qv::StartTableEngine();
  qv::StartMemoStore();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  qv::SetHandleErrorsAtOnce(false);
  qv::ResetDbfSettings();
  const uint8_t knobs = data[0];
  const uint8_t type = kTypes[knobs & 3];
  int32_t refs[4];
  for (int i = 0; i < 4; ++i) refs[i] = static_cast<int8_t>(data[1 + i]);
  data += 5;
  size -= 5;

  const std::string dir = qv::platform::kMemoryFolder;
  if (!MakeTable(dir + "FZ.DBF", type, refs, 4)) return 0;
  const std::string memo_name = dir + (type == 0xF5 ? "FZ.FPT" : "FZ.DBT");
  qv::platform::PutMemoryFile(memo_name, data, size);

  qv::Select(1);
  if (knobs & 0x04) {
    qv::USE(dir + "FZ.DBF EXCLUSIVE", nullptr, 0, Swap, Swap);
  } else {
    qv::USE(dir + "FZ.DBF");
  }
  if (qv::Errors().ErrorCode == 0 && qv::CurrentMemoFile() != nullptr) {
    for (int32_t r : refs) {
      qv::GetMemo(r);
      qv::MemoTextOf(r);
      int32_t n = r;
      if (auto f = qv::AssignMemo(&n)) {
        std::string line;
        if (f->Reset() == 0) {
          while (f->ReadLine(&line)) {
          }
        }
        f->Close();
      }
      if (qv::CreateBlobDescriptor((knobs & 0x08) != 0, r, qv::bsRead) != 0) {
        char buf[300];
        qv::ReadBlobStream(buf, sizeof buf);
        qv::SeekBlobStream(0, 2);
        qv::SeekBlobStream(-7, 1);
        qv::ReadBlobStream(buf, sizeof buf);
      }
      qv::DestroyBlobDescriptor();
    }
    if (knobs & 0x10) {
      // Rewrite the first memo in place: the old memo's blocks go back to
      // whatever free chain the file claims to have.
      int32_t n = refs[0];
      if (auto f = qv::AssignMemo(&n)) {
        if (f->Append() == 0) {
          f->Write(std::string(static_cast<size_t>(knobs) * 7, 'x') + "\r\nend");
        }
        f->Close();
      }
      qv::AddMemo("a short memo");
      qv::AddMemo(std::string(1200, 'y'));
    }
    if (knobs & 0x20) {
      if (qv::CreateBlobDescriptor(false, refs[1], qv::bsWrite) != 0) {
        std::string bytes(700, 'z');
        bytes[5] = '\0';
        qv::WriteBlobStream(bytes.data(), static_cast<int32_t>(bytes.size()));
        qv::SeekBlobStream(3, 0);
        qv::WriteBlobStream("abc", 3);
      }
      qv::DestroyBlobDescriptor();
    }
    if (knobs & 0x40) {
      const int32_t none[1] = {0};
      if (MakeTable(dir + "FZ2.DBF", kTypes[(knobs >> 2) & 3], none, 1)) {
        qv::Select(2);
        qv::USE(dir + "FZ2.DBF");
        if (qv::Errors().ErrorCode == 0) {
          for (int32_t r : refs) {
            qv::CopyMemo(1, r, false);
            qv::CopyMemo(1, r, true);
          }
          qv::CloseArea();
        }
        qv::Select(1);
      }
    }
    if (knobs & 0x80) {
      qv::ALock();
      qv::PackMemofile();
      for (int32_t r = 1; r <= 4 && qv::CurrentMemoFile() != nullptr; ++r) {
        qv::GO(r);
        qv::MemoTextOf(refs[r - 1]);
      }
    }
  }
  qv::CloseAll();
  qv::ResetErrorState();
  qv::platform::ClearMemoryFiles();
  return 0;
}

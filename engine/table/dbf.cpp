// The table file: reading the three header layouts, creating new tables and
// their empty memo files, record reads and writes with code-page translation,
// and the header rewrite that follows the descriptor's state.
#include "engine/table/dbf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/platform/clock.h"
#include "engine/platform/codepage.h"
#include "engine/platform/paths.h"
#include "engine/services/coding.h"
#include "engine/services/errors.h"
#include "engine/table/dbf_header.h"
#include "engine/table/dbf_layout.h"
#include "engine/table/fieldcodec.h"

namespace qv {

namespace L = dbf_layout;

void ResetDbfSettings() {
  Dbf().DefaultMemoType = 0x8B;
  Dbf().MemoBlockSize = 512;
  Dbf().ExtraDbfVersion = 0;
  Dbf().ExtraMemoDbfVersion = 0;
  Dbf().CommitEachWrite = false;
  Dbf().AutoFixRecCount = false;
  Dbf().TableIsAnsi = false;
  Dbf().NewTableCodePage = 0;
  Dbf().OpenCodePage = 0;
  Dbf().AnsiPageFollowsTable = false;
  Dbf().DbfEofMarker = 0x1A;
  Dbf().VirtualFileHandler = nullptr;
  FollowTablePage(nullptr);
  Dbf().WriteStaleCdx = false;
  Dbf().NewTableLayout = DbfLayout::Ordinary;
}

void DbfFile::Reset() {
  // Drop the descriptor without writing anything; the file handle closes.
  *this = DbfFile();
}

namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HasExtension(const std::string& path) {
  return BaseName(path).find('.') != std::string::npos;
}

std::string TrimRightBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string TrimBlanks(std::string s) {
  s = TrimRightBlanks(std::move(s));
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

std::string Digits(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

std::string TodayDigits() {
  platform::SystemTime t = platform::GetLocalTime();
  return Digits(t.year, 4) + Digits(t.month, 2) + Digits(t.day, 2);
}

// Drops buffers and file after a failed open; the descriptor owns nothing.
void AbandonOpen(DbfFile& dbf) {
  dbf.file.Close();
  dbf.fields.clear();
  dbf.fields.shrink_to_fit();
  dbf.record.clear();
  dbf.record.shrink_to_fit();
  dbf.field_count = 0;
  dbf.state = DbfState::Closed;
}

// The record buffer covers the stated record length and, for files whose
// fields reach past it, every field as well, so that no field access can
// leave the buffer. Only record_length bytes ever go to or come from the file.
void SizeRecordBuffer(DbfFile& dbf) {
  size_t need = std::max<size_t>(dbf.record_length, 1);
  for (const DbfField& f : dbf.fields) need = std::max<size_t>(need, f.position + f.length);
  dbf.record.assign(need, ' ');
}

// Whether the index flag of a FoxPro table (0xF5, or 0x03 without memo)
// stands for its structural .cdx rather than a production MDX: so when no
// MDX of its name is there and a .cdx is.
bool FoxProCdxFlag(const DbfFile& dbf) {
  const uint8_t version = dbf.header[L::kVersion];
  if ((version != 0xF5 && version != 0x03) || (dbf.header[L::kProductionIndex] & 0x01) == 0)
    return false;
  auto there = [&](const char* extension) {
    return platform::KindOfPath(platform::ResolveExistingName(
               platform::CompanionName(dbf.file_name, extension))) == platform::PathKind::kFile;
  };
  return !there("MDX") && there("CDX");
}

// Reads the bytes of an open file's header, as many as its prolog says it
// occupies. A file shorter than its header gives what it holds (the parser
// judges it); any other failure of the read is returned.
uint16_t ReadHeaderBytes(platform::File& file, std::vector<uint8_t>* bytes) {
  uint8_t prolog[L::kHeaderSize];
  size_t got = 0;
  uint16_t rc = file.ReadAt(0, prolog, sizeof prolog, &got);
  bytes->assign(prolog, prolog + got);
  const size_t need = DbfHeaderBytes(prolog, got);
  if (rc == platform::kOk && need > got) {
    bytes->resize(need);
    rc = file.ReadAt(0, bytes->data(), need, &got);
    bytes->resize(got);
  }
  if (rc == platform::kReadError) return platform::kOk;
  return rc;
}

// Reads and parses the header of an open file. Returns false after reporting
// a failure (the descriptor then owns nothing).
bool ReadDbfHeader(DbfFile& dbf, uint64_t file_size) {
  std::vector<uint8_t> bytes;
  DbfHeader header;
  DbfHeaderError error;
  const uint16_t rc = ReadHeaderBytes(dbf.file, &bytes);
  if (rc != platform::kOk) {
    error = DbfHeaderReadError(dbf.file_name, rc);
  } else if (ParseDbfHeader(bytes.data(), bytes.size(), file_size, dbf.file_name, &header,
                            &error)) {
    dbf.header = header.prolog;
    dbf.layout = header.layout;
    dbf.has_memo = header.has_memo;
    dbf.header_length = header.header_length;
    dbf.record_length = header.record_length;
    dbf.record_count = header.record_count;
    dbf.update_date = std::move(header.update_date);
    dbf.state = DbfState::Clean;
    dbf.field_count = static_cast<uint8_t>(header.fields.size());
    dbf.fields = std::move(header.fields);
    dbf.null_flags = header.null_flags;
    dbf.structural_cdx = header.structural_cdx || FoxProCdxFlag(dbf);
    FindUntranslated(dbf);
    SizeRecordBuffer(dbf);
    return true;
  }
  if (!error.detail.empty()) ReportError(error.code, error.detail);
  ReportError(error.code, error.message);
  AbandonOpen(dbf);
  return false;
}

uint64_t RecordPosition(const DbfFile& dbf, int64_t n) {
  return static_cast<uint64_t>(static_cast<uint16_t>(dbf.header_length)) +
         static_cast<uint64_t>(n - 1) * dbf.record_length;
}

std::string RecordNumberText(int64_t n) {
  return std::to_string(n).substr(0, 6);
}

// Hands a request to the virtual-table handler; without one the request
// cannot be served.
void CallVirtualHandler(DbfFile& dbf, uint8_t operation, int32_t n) {
  dbf.virtual_request.operation = operation;
  dbf.virtual_request.record_number = n;
  if (Dbf().VirtualFileHandler == nullptr) {
    ReportError(kErrNoVirtualFiles, "[VirtualFileHandler(" + std::to_string(operation) + ")]");
    return;
  }
  Dbf().VirtualFileHandler(dbf);
}

// Writes bytes of the table file and keeps the read-ahead window exact.
uint16_t WriteTable(DbfFile& dbf, uint64_t pos, const void* bytes, size_t n) {
  const uint64_t before = dbf.window.BeforeWrite(dbf);
  const uint16_t rc = dbf.file.WriteAt(pos, bytes, n);
  if (rc == platform::kOk) {
    dbf.window.Written(dbf, before, pos, bytes, n);
  } else {
    dbf.window.Drop();  // the file may hold part of the bytes
  }
  return rc;
}

void WriteEofMarker(DbfFile& dbf) {
  uint8_t marker = Dbf().DbfEofMarker;
  uint64_t pos = RecordPosition(dbf, int64_t{dbf.record_count} + 1);
  uint16_t rc = WriteTable(dbf, pos, &marker, 1);
  if (rc != platform::kOk) Errors().ErrorCode = rc;
}

// A record number below 1 would address the header, and a table already
// holding the largest count cannot grow; both are refused.
bool RefuseRecord(DbfFile& dbf, int64_t n, const std::string& routine) {
  if (n >= 1 && n <= kMaxDbfRecords) return false;
  ReportError(kErrBeyondRange, "Invalid record number = " + RecordNumberText(n) + " (" +
                                   dbf.file_name + ")  [" + routine + "]");
  return true;
}

void MarkWritten(DbfFile& dbf, bool append) {
  if (append) {
    dbf.state = DbfState::Grown;
  } else if (dbf.state != DbfState::Grown) {
    dbf.state = DbfState::Modified;
  }
}

}  // namespace

bool IsDbfVersion(uint8_t version) {
  if (Dbf().ExtraDbfVersion != 0 && version == Dbf().ExtraDbfVersion) return true;
  if (Dbf().ExtraMemoDbfVersion != 0 && version == Dbf().ExtraMemoDbfVersion) return true;
  switch (version) {
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x83:
    case 0x84:  // a dBASE IV memo table as Perl XBase writes it
    case 0x8B:
    case 0x8C:
    case 0xF5:
    case 0x30:  // Visual FoxPro
    case 0x31:  // Visual FoxPro with autoincrement fields
    case 0x32:  // Visual FoxPro with varchar and varbinary fields
      return true;
    default:
      return false;
  }
}

bool RefuseStaleCdx(const DbfFile& dbf, const std::string& routine) {
  if (!dbf.structural_cdx || Dbf().WriteStaleCdx) return false;
  const std::string cdx = platform::CompanionName(dbf.file_name, "CDX");
  ReportError(platform::kAccessDenied, "The structural index " + cdx + " of " + dbf.file_name +
                                           " would go stale: the table is not changed [" + routine +
                                           "]");
  return true;
}

bool TakeAutoIncrements(DbfFile& dbf) {
  for (DbfField& f : dbf.fields) {
    if (!f.autoincrement || f.descriptor == 0) continue;
    const bool d7 = dbf.layout == DbfLayout::DBase7;
    const uint64_t at = f.descriptor + (d7 ? L::kD7FieldNextValue : L::kFieldNextValue);
    uint8_t bytes[4];
    uint16_t rc = dbf.file.ReadAt(at, bytes, sizeof bytes);
    const int32_t value = DecodeFixedInt32(bytes);
    const int64_t next = int64_t{value} + (d7 ? 1 : f.step);
    if (rc == platform::kOk && next > INT32_MAX) rc = platform::kWriteError;
    if (rc == platform::kOk) {
      EncodeFixedInt32(bytes, static_cast<int32_t>(next));
      rc = dbf.file.WriteAt(at, bytes, sizeof bytes);
    }
    if (rc != platform::kOk) {
      ReportError(rc, "The next value of autoincrement field " + f.name + " of " + dbf.file_name +
                          " could not be taken [APPEND]");
      return false;
    }
    f.next_value = static_cast<int32_t>(next);
    std::string why;
    PutBinaryFieldText(dbf.null_flags, f, std::to_string(value), dbf.record.data(), &why);
  }
  return true;
}

void OpenDbf(DbfFile& dbf, uint8_t mode) {
  Errors().ErrorCode = 0;
  // Only a regular file can be a table: a folder is refused with the code
  // the file layer gives for it (before an extension is added to its name),
  // and a pipe or device before it is opened (opening a pipe would wait for
  // a writer).
  platform::PathKind kind = platform::KindOfPath(dbf.file_name);
  if (kind != platform::PathKind::kDirectory) {
    if (!HasExtension(dbf.file_name)) dbf.file_name = TrimRightBlanks(dbf.file_name) + ".DBF";
    kind = platform::KindOfPath(platform::ResolveExistingName(dbf.file_name));
  }
  dbf.open_mode = mode;
  if (kind == platform::PathKind::kDirectory || kind == platform::PathKind::kOther) {
    ReportError(platform::kAccessDenied,
                "Failure to open " + dbf.file_name +
                    (kind == platform::PathKind::kDirectory ? ": it is a folder, not a table"
                                                            : ": it is not a regular file") +
                    " [USE/OpenDbf]");
    AbandonOpen(dbf);
    return;
  }
  uint16_t rc = dbf.file.Open(dbf.file_name, mode);
  if (rc != platform::kOk) {
    ReportError(rc, "Failure to open " + dbf.file_name + " [USE/OpenDbf]");
    AbandonOpen(dbf);
    return;
  }
  // From here on the table is known by its name on disk (the last name may
  // have been found without regard to case).
  dbf.file_name = dbf.file.Path();
  uint64_t size = 0;
  rc = dbf.file.Size(&size);
  if (rc != platform::kOk) {
    ReportError(rc, "Error reading " + dbf.file_name + " [Use/OpenDbf]");
    AbandonOpen(dbf);
    return;
  }
  if (!ReadDbfHeader(dbf, size)) return;
  Errors().ErrorCode = 0;
  if (Dbf().AutoFixRecCount) {
    uint64_t start = static_cast<uint16_t>(dbf.header_length);
    uint64_t count = 0;
    if (dbf.record_length > 0 && size > start) count = (size - start) / dbf.record_length;
    dbf.record_count = static_cast<int32_t>(std::min<uint64_t>(count, kMaxDbfRecords));
  }
  if (dbf.record_count < 1) {
    dbf.current_record = 0;
    dbf.at_end = true;
    dbf.at_start = true;
  } else {
    dbf.current_record = 1;
    dbf.at_end = false;
    dbf.at_start = false;
  }
}

uint8_t MemoTableVersion(uint8_t memo_type) {
  switch (memo_type) {
    case 0x83:
    case 0x8B:
    case 0xF5:
      return memo_type;
    case 0x30:
      return 0xF5;  // the FoxPro memo layout that 0x30 names
    default:
      // 0x8C would read as dBASE 7, whose header new tables do not have;
      // any other value is no memo table the engine can open again.
      return 0x8B;
  }
}

std::string MemoExtension(uint8_t memo_type) {
  uint8_t t = IsDbfVersion(memo_type) ? memo_type : Dbf().DefaultMemoType;
  return (t == 0xF5 || (t >= 0x30 && t <= 0x32)) ? "FPT" : "DBT";
}

void MakeMemoFile(const std::string& name_in, uint8_t memo_type, uint16_t block_size,
                  const std::string& caller_tag) {
  Errors().ErrorCode = 0;
  std::string name = name_in;
  if (!HasExtension(name)) {
    name += '.';
    name += MemoExtension(memo_type);
  }
  // A zero block size cannot describe a memo file; such files get the usual 512.
  if (block_size == 0) block_size = 512;
  platform::File file;
  // Never through a link: the memo file goes with the table, it is not named.
  uint16_t rc = file.CreateUnlinked(name, platform::fmReadWrite | platform::fmShareExclusive);
  if (rc != platform::kOk) {
    ReportError(rc, "Cannot create memo file " + name + " [" + caller_tag + "]");
    return;
  }
  std::vector<uint8_t> image;
  if (memo_type == 0x83) {
    image.assign(513, 0);
    image[0] = 0x01;
    image[512] = 0x1A;
  } else if (memo_type == 0xF5) {
    image.assign(512, 0);
    uint32_t next = 511 / block_size + 1;
    EncodeFixed32BE(image.data(), next);
    EncodeFixed16BE(image.data() + 6, block_size);
  } else {
    image.assign(24, 0);
    EncodeFixed32(image.data(), 1);
    std::string base = BaseName(name);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    std::memcpy(image.data() + 8, base.data(), std::min<size_t>(base.size(), 8));
    image[18] = 0x02;
    image[19] = 0x01;
    EncodeFixed16(image.data() + 20, block_size);
  }
  rc = file.WriteAt(0, image.data(), image.size());
  uint16_t close_rc = file.Close();
  if (rc == platform::kOk) rc = close_rc;
  if (rc != platform::kOk) ReportError(rc, name + " [" + caller_tag + "]");
}

namespace {

// The length a Visual FoxPro field of the definition gets (its type's own,
// or the one given for C, N, F, V and Q), and its decimals; false for a
// type or length Visual FoxPro does not have.
bool VfpFieldLength(DbfField& d, bool* has_memo) {
  const auto fixed = [&d](uint16_t n) { d.length = n; };
  switch (d.type) {
    case 'C':
    case 'V':
    case 'Q':
      if (d.length == 0 || d.length > 254) return false;
      break;
    case 'N':
    case 'F':
      if (d.length == 0 || d.length > 20) return false;
      break;
    case 'L':
      fixed(1);
      break;
    case 'D':
    case 'I':
    case 'Y':
    case 'T':
      fixed(d.type == 'D' || d.type == 'Y' || d.type == 'T' ? 8 : 4);
      break;
    case 'B':
      fixed(8);
      break;
    case 'M':
    case 'G':
    case 'W':
      fixed(4);
      *has_memo = true;
      break;
    default:
      return false;
  }
  if (d.type != 'N' && d.type != 'F' && d.type != 'B') d.decimals = 0;
  return true;
}

}  // namespace

void CreateDbf(DbfFile& dbf, const std::string& file_name, std::vector<DbfField>& defs) {
  dbf.Reset();
  Errors().ErrorCode = 0;
  if (defs.size() > 255) {
    ReportError(kErrInvalidFieldType, "Invalid dBASE field definition [CreateDBF]");
    return;
  }
  const size_t count = defs.size();
  dbf.field_count = static_cast<uint8_t>(count);
  // Visual FoxPro: a length bit for each V and Q field in a _NullFlags
  // column after the fields, and the backlink after the terminator.
  const bool vfp = Dbf().NewTableLayout == DbfLayout::VisualFoxPro && Dbf().ExtraDbfVersion == 0;
  size_t variable = 0;
  if (vfp) {
    for (const DbfField& d : defs) {
      const char t = platform::CharUpper(d.type);
      if (t == 'V' || t == 'Q') ++variable;
    }
  }
  const size_t null_bytes = (variable + 7) / 8;
  const size_t slots = count + (null_bytes > 0 ? 1 : 0);
  const size_t header_length = 32 * (slots + 1) + 1 + (vfp ? L::kBacklinkSize : 0);
  std::vector<uint8_t> image(header_length, 0);
  EncodeFixed16(image.data() + L::kHeaderLength, static_cast<uint16_t>(header_length));
  image[32 * (slots + 1)] = 0x0D;
  dbf.has_memo = false;
  uint32_t record_length = 1;

  bool failed = false;
  for (size_t i = 0; i < count && !failed; ++i) {
    DbfField& d = defs[i];
    uint8_t* desc = image.data() + L::kHeaderSize + L::kDescriptorSize * i;
    std::string name = d.name;
    while (!name.empty() && static_cast<uint8_t>(name.back()) <= ' ') name.pop_back();
    if (name.size() > 10) name.resize(10);
    size_t lead = 0;
    while (lead < name.size() && name[lead] == ' ') ++lead;
    name.erase(0, lead);
    if (name.empty()) {
      ReportError(kErrInvalidParameter, "Empty field name [CreateDbf(" + file_name + ")]");
      failed = true;
      break;
    }
    for (char& c : name) c = platform::CharUpper(c);
    d.name = name;
    std::memcpy(desc, name.data(), name.size());

    d.type = platform::CharUpper(d.type);
    desc[L::kFieldType] = static_cast<uint8_t>(d.type);
    if (vfp) {
      EncodeFixed32(desc + 12, record_length);  // the field's place in the record
      failed = !VfpFieldLength(d, &dbf.has_memo);
      d.position = static_cast<uint16_t>(record_length);
      desc[L::kFieldLength] = static_cast<uint8_t>(d.length);
      desc[L::kFieldDecimals] = d.decimals;
      record_length += d.length;
      continue;
    }
    switch (d.type) {
      case 'D':
        d.length = 8;
        break;
      case 'L':
        d.length = 1;
        break;
      case 'M':
        d.length = 10;
        dbf.has_memo = true;
        break;
      case 'C':
      case 'F':
      case 'N':
        // The descriptor holds the length in one byte.
        if (d.length == 0 || d.length > 255) failed = true;
        break;
      default:
        failed = true;
        break;
    }
    if (d.type != 'N' && d.type != 'F') d.decimals = 0;
    d.position = static_cast<uint16_t>(record_length);
    desc[L::kFieldLength] = static_cast<uint8_t>(d.length);
    desc[L::kFieldDecimals] = d.decimals;
    record_length += d.length;
  }
  if (failed) {
    ReportError(kErrInvalidFieldType, "Invalid dBASE field definition [CreateDBF]");
    dbf.Reset();
    return;
  }

  if (null_bytes > 0) {
    uint8_t* desc = image.data() + L::kHeaderSize + L::kDescriptorSize * count;
    std::memcpy(desc, "_NullFlags", 10);
    desc[L::kFieldType] = '0';
    EncodeFixed32(desc + 12, record_length);
    desc[L::kFieldLength] = static_cast<uint8_t>(null_bytes);
    desc[L::kFieldFlags] = kFieldSystem | kFieldBinary;
    record_length += static_cast<uint32_t>(null_bytes);
  }
  bool has_memo_field = dbf.has_memo;
  uint8_t version;
  if (vfp) {
    version = variable > 0 ? 0x32 : 0x30;
    if (has_memo_field) image[L::kProductionIndex] = 0x02;  // the memo flag
  } else if (Dbf().ExtraDbfVersion != 0) {
    version = has_memo_field ? Dbf().ExtraMemoDbfVersion : Dbf().ExtraDbfVersion;
  } else {
    version = has_memo_field ? MemoTableVersion(Dbf().DefaultMemoType) : 0x03;
  }
  image[L::kVersion] = version;
  EncodeFixed16(image.data() + L::kRecordLength, static_cast<uint16_t>(record_length));
  // The page the table's text is written in, for every program that reads it.
  image[L::kLanguage] = LanguageByteOf(NewTablePage());

  std::string name = TrimBlanks(file_name);
  if (!HasExtension(name)) name += ".DBF";
  dbf.file_name = name;
  uint16_t rc = dbf.file.Create(name, platform::fmReadWrite | platform::fmShareExclusive);
  if (rc == platform::kOk) {
    rc = dbf.file.WriteAt(0, image.data(), image.size());
    if (rc == platform::kReadError) rc = platform::kWriteError;
  }
  if (rc != platform::kOk) {
    dbf.file.Close();
    ReportError(rc, "Error writing " + file_name + ". [CreateDbf]");
    dbf.Reset();
    return;
  }
  dbf.header_length = static_cast<int16_t>(header_length);
  dbf.record_length = static_cast<uint16_t>(record_length);
  dbf.fields.assign(defs.begin(), defs.end());
  dbf.layout = vfp ? DbfLayout::VisualFoxPro : DbfLayout::Ordinary;
  dbf.state = DbfState::Grown;
  dbf.record_count = 0;
  std::memcpy(dbf.header.data(), image.data(), 32);
  dbf.update_date = TodayDigits();
  CloseDbf(dbf);
  // A page without a language byte (UTF-8, ISO 8859, ...) is named in a
  // .cpg file beside the table, as GIS programs write and read it.
  if (Errors().ErrorCode == 0 && !WriteCpgFile(name, NewTablePage()))
    ReportError(platform::kWriteError, "Error writing " + file_name + ". [CreateDbf]");
  if (Errors().ErrorCode == 0 && has_memo_field) {
    // The memo file in the layout the table's version byte names.
    const uint8_t memo_type =
        Dbf().ExtraDbfVersion != 0 ? Dbf().DefaultMemoType : vfp ? 0xF5 : version;
    std::string memo = platform::CompanionName(name, MemoExtension(memo_type));
    // Visual FoxPro's own memo files have blocks of 64 bytes.
    MakeMemoFile(memo, memo_type, vfp ? 64 : Dbf().MemoBlockSize, "CreateDbf()");
  }
}

void GetDbfRecord(DbfFile& dbf, int32_t n) {
  Errors().ErrorCode = 0;
  if (n > dbf.record_count || n < 1) {
    ReportError(kErrBeyondRange, "Invalid record number = " + RecordNumberText(n) + " (" +
                                     dbf.file_name + ")  [GetDbfRecord]");
    return;
  }
  dbf.at_end = false;
  dbf.at_start = false;
  if (dbf.virtual_request.is_virtual) {
    CallVirtualHandler(dbf, vfRead, n);
    return;
  }
  dbf.window.Drop();
  if (dbf.record.size() < std::max<size_t>(dbf.record_length, 1)) SizeRecordBuffer(dbf);
  size_t got = 0;
  uint16_t rc = dbf.file.ReadAt(RecordPosition(dbf, n), dbf.record.data(), dbf.record_length, &got);
  if (rc == platform::kReadError && got < dbf.record_length) rc = kErrUnexpectedEof;
  if (rc != platform::kOk) {
    ReportError(rc, "File:  " + dbf.file_name + "  [GetDbfRecord]");
    return;
  }
  dbf.current_record = n;
  TranslateRecord(TranslateDirection::AfterRead, TextPage(dbf), dbf.after_read, dbf.record_length,
                  dbf.record_length, dbf.record.data(), &dbf.untranslated);
}

void GetDbfRecordAhead(DbfFile& dbf, int32_t n, bool forward, bool exclusive) {
  if (n > dbf.record_count || n < 1 || dbf.virtual_request.is_virtual) {
    GetDbfRecord(dbf, n);  // reports or serves it as ever
    return;
  }
  // Translated once per window, unless a hook must see each record read.
  const uint8_t* ready = dbf.window.GetTranslated(dbf, n, forward, exclusive);
  const uint8_t* bytes = ready != nullptr ? ready : dbf.window.Get(dbf, n, forward, exclusive);
  if (bytes == nullptr) {
    GetDbfRecord(dbf, n);  // the file ends early or cannot be read: said there
    return;
  }
  Errors().ErrorCode = 0;
  dbf.at_end = false;
  dbf.at_start = false;
  if (dbf.record.size() < std::max<size_t>(dbf.record_length, 1)) SizeRecordBuffer(dbf);
  std::memcpy(dbf.record.data(), bytes, dbf.record_length);
  dbf.current_record = n;
  if (ready == nullptr) {
    TranslateRecord(TranslateDirection::AfterRead, TextPage(dbf), dbf.after_read, dbf.record_length,
                    dbf.record_length, dbf.record.data(), &dbf.untranslated);
  }
}

namespace {

// A rewritten record keeps the stored bytes of each text field whose text
// the program left as it read it: characters of the table's page that the
// ANSI page lacks read as "?" (or a plain letter) and would otherwise be
// written back so. `ansi` is the record as the program gave it; the record
// buffer holds it in the table's page.
void KeepUnchangedText(DbfFile& dbf, int32_t n, int page, const std::vector<uint8_t>& ansi) {
  const platform::PageTranslation* to_ansi =
      platform::TranslationBetween(page, platform::AnsiCodePage());
  if (to_ansi == nullptr || to_ansi->identity) return;
  std::vector<uint8_t> stored(dbf.record_length);
  if (dbf.file.ReadAt(RecordPosition(dbf, n), stored.data(), stored.size()) != platform::kOk)
    return;
  for (const DbfField& f : dbf.fields) {
    if (f.type != 'C' || IsBinaryField(f) || f.position + f.length > dbf.record_length) continue;
    bool same = true;
    for (size_t i = f.position; i < size_t{f.position} + f.length && same; ++i)
      same = to_ansi->map[stored[i]] == ansi[i];
    if (same) std::memcpy(dbf.record.data() + f.position, stored.data() + f.position, f.length);
  }
}

// Whether text of the page loses characters on its way to the ANSI page.
bool LossyToAnsi(int page) {
  const platform::PageTranslation* t = platform::TranslationBetween(page, platform::AnsiCodePage());
  if (t == nullptr || t->identity) return false;
  for (bool exact : t->exact)
    if (!exact) return true;
  return false;
}

void PutRecord(DbfFile& dbf, int64_t wanted) {
  Errors().ErrorCode = 0;
  const bool append = wanted > dbf.record_count;
  int64_t target = append ? int64_t{dbf.record_count} + 1 : wanted;
  if (RefuseRecord(dbf, target, "Replace/Append/PutDbfRecord")) return;
  const int32_t n = static_cast<int32_t>(target);
  if (dbf.virtual_request.is_virtual) {
    CallVirtualHandler(dbf, vfWrite, n);
    return;
  }
  if (dbf.record.size() < std::max<size_t>(dbf.record_length, 1)) SizeRecordBuffer(dbf);
  if (append) {
    dbf.record_count = n;
    dbf.current_record = n;
  }
  const int page = TextPage(dbf);
  const bool keep_text =
      !append && page != 0 && !dbf.before_write && !dbf.after_read && LossyToAnsi(page);
  std::vector<uint8_t> ansi;
  if (keep_text) ansi.assign(dbf.record.begin(), dbf.record.begin() + dbf.record_length);
  TranslateRecord(TranslateDirection::BeforeWrite, page, dbf.before_write, dbf.record_length,
                  dbf.record_length, dbf.record.data(), &dbf.untranslated);
  if (keep_text) KeepUnchangedText(dbf, n, page, ansi);
  uint16_t rc = WriteTable(dbf, RecordPosition(dbf, n), dbf.record.data(), dbf.record_length);
  TranslateRecord(TranslateDirection::AfterRead, page, dbf.after_read, dbf.record_length,
                  dbf.record_length, dbf.record.data(), &dbf.untranslated);
  MarkWritten(dbf, append);
  if (rc != platform::kOk) {
    ReportError(rc, "File:  " + dbf.file_name + " [Replace/Append/PutDbfRecord]");
    return;
  }
  if (Dbf().CommitEachWrite) {
    if (append) {
      CommitDbf(dbf);
    } else {
      FlushFile(dbf.file);
    }
  }
}

}  // namespace

void PutDbfRecord(DbfFile& dbf, int32_t n) {
  PutRecord(dbf, n);
}

void AppendDbfRecord(DbfFile& dbf) {
  PutRecord(dbf, int64_t{dbf.record_count} + 1);
}

void PutDeleteFlag(DbfFile& dbf, int32_t n) {
  Errors().ErrorCode = 0;
  const bool append = n > dbf.record_count;
  int64_t target = append ? int64_t{dbf.record_count} + 1 : n;
  if (RefuseRecord(dbf, target, "DeleteRec/RecallRec")) return;
  n = static_cast<int32_t>(target);
  if (dbf.record.empty()) SizeRecordBuffer(dbf);
  if (append) {
    dbf.record_count = n;
    dbf.current_record = n;
  }
  uint16_t rc = WriteTable(dbf, RecordPosition(dbf, n), dbf.record.data(), 1);
  MarkWritten(dbf, append);
  if (rc != platform::kOk) {
    ReportError(rc, "File:  " + dbf.file_name + " [DeleteRec/RecallRec]");
    return;
  }
  if (Dbf().CommitEachWrite) FlushFile(dbf.file);
}

void SaveRecordUndo(DbfFile& dbf, int32_t n, size_t length, RecordUndo* undo) {
  *undo = RecordUndo{};
  if (dbf.virtual_request.is_virtual || !dbf.file.IsOpen()) return;
  const bool append = n > dbf.record_count;
  const int64_t target = append ? int64_t{dbf.record_count} + 1 : n;
  uint64_t size = 0;
  if (target < 1 || target > INT32_MAX || dbf.file.Size(&size) != platform::kOk) return;
  undo->position = RecordPosition(dbf, target);
  undo->size = size;
  const uint64_t there = undo->position < size ? size - undo->position : 0;
  undo->bytes.resize(static_cast<size_t>(std::min<uint64_t>(length, there)));
  if (!undo->bytes.empty() &&
      dbf.file.ReadAt(undo->position, undo->bytes.data(), undo->bytes.size()) != platform::kOk) {
    return;
  }
  if (append && Dbf().CommitEachWrite) {
    undo->head.resize(dbf.layout == DbfLayout::DBase2 ? 8 : 32);
    if (dbf.file.ReadAt(0, undo->head.data(), undo->head.size()) != platform::kOk) return;
  }
  undo->record_count = dbf.record_count;
  undo->current_record = dbf.current_record;
  undo->state = dbf.state;
  undo->at_end = dbf.at_end;
  undo->at_start = dbf.at_start;
  undo->saved = true;
}

bool UndoRecordWrite(DbfFile& dbf, const RecordUndo& undo) {
  if (!undo.saved) return false;
  bool whole = true;
  if (!undo.bytes.empty() &&
      WriteTable(dbf, undo.position, undo.bytes.data(), undo.bytes.size()) != platform::kOk) {
    whole = false;
  }
  if (!undo.head.empty() && WriteTable(dbf, 0, undo.head.data(), undo.head.size()) != platform::kOk)
    whole = false;
  uint64_t now = 0;
  if (dbf.file.Size(&now) != platform::kOk) {
    whole = false;
  } else if (now > undo.size) {
    dbf.window.Drop();
    if (dbf.file.Truncate(undo.size) != platform::kOk) whole = false;
  }
  if (!undo.head.empty()) std::memcpy(dbf.header.data(), undo.head.data(), undo.head.size());
  dbf.record_count = undo.record_count;
  dbf.current_record = undo.current_record;
  dbf.state = undo.state;
  dbf.at_end = undo.at_end;
  dbf.at_start = undo.at_start;
  return whole;
}

void WriteDbfHeader(DbfFile& dbf) {
  Errors().ErrorCode = 0;
  platform::SystemTime t = platform::GetLocalTime();
  uint8_t* h = dbf.header.data();
  size_t length;
  if (dbf.layout == DbfLayout::DBase2) {
    EncodeFixed16(h + L::kD2RecordCount, static_cast<uint16_t>(dbf.record_count));
    h[L::kD2UpdateMonth] = static_cast<uint8_t>(t.month);
    h[L::kD2UpdateDay] = static_cast<uint8_t>(t.day);
    h[L::kD2UpdateYear] = static_cast<uint8_t>(t.year - 1900);
    length = 8;
  } else {
    h[L::kUpdateYear] = static_cast<uint8_t>(t.year - 1900);
    h[L::kUpdateMonth] = static_cast<uint8_t>(t.month);
    h[L::kUpdateDay] = static_cast<uint8_t>(t.day);
    EncodeFixed32(h + L::kRecordCount, static_cast<uint32_t>(dbf.record_count));
    length = 32;
  }
  uint16_t rc = WriteTable(dbf, 0, h, length);
  if (rc != platform::kOk) {
    Errors().ErrorCode = rc;
    if (Errors().HandleErrorsAtOnce) HandleError();
  }
}

void SyncDbfCount(DbfFile& dbf, bool marker) {
  Errors().ErrorCode = 0;
  if (dbf.virtual_request.is_virtual || !dbf.file.IsOpen()) return;
  if (marker) {
    WriteEofMarker(dbf);
    if (Errors().ErrorCode != 0) {
      ReportError(Errors().ErrorCode, "File:  " + dbf.file_name + " [Replace/Append/PutDbfRecord]");
      return;
    }
  }
  uint8_t count[4];
  size_t at, length;
  if (dbf.layout == DbfLayout::DBase2) {
    EncodeFixed16(count, static_cast<uint16_t>(dbf.record_count));
    at = 1, length = 2;
  } else {
    EncodeFixed32(count, static_cast<uint32_t>(dbf.record_count));
    at = 4, length = 4;
  }
  uint16_t rc = dbf.file.WriteAt(at, count, length);
  if (rc != platform::kOk) {
    ReportError(rc, "File:  " + dbf.file_name + " [Replace/Append/PutDbfRecord]");
    return;
  }
  std::memcpy(dbf.header.data() + at, count, length);
}

int64_t RecordsInFile(const DbfFile& dbf) {
  uint64_t size = 0;
  if (!dbf.file.IsOpen() || dbf.file.Size(&size) != platform::kOk) return -1;
  const uint64_t start = static_cast<uint16_t>(dbf.header_length);
  if (dbf.record_length == 0 || size <= start) return 0;
  return static_cast<int64_t>(std::min<uint64_t>((size - start) / dbf.record_length, INT32_MAX));
}

void CommitDbf(DbfFile& dbf) {
  Errors().ErrorCode = 0;
  if (dbf.virtual_request.is_virtual) return;
  if (dbf.state != DbfState::Modified && dbf.state != DbfState::Grown) return;
  const bool grown = dbf.state == DbfState::Grown;
  WriteDbfHeader(dbf);
  if (grown && Errors().ErrorCode == 0) WriteEofMarker(dbf);
  dbf.state = DbfState::Clean;
  if (Errors().ErrorCode == 0) FlushFile(dbf.file);
}

void CloseDbf(DbfFile& dbf) {
  Errors().ErrorCode = 0;
  if (dbf.virtual_request.is_virtual) {
    CallVirtualHandler(dbf, vfClose, dbf.current_record);
    return;
  }
  const std::string name = dbf.file_name;
  if (dbf.file.IsOpen()) {
    if (dbf.state == DbfState::Modified || dbf.state == DbfState::Grown) {
      const bool grown = dbf.state == DbfState::Grown;
      WriteDbfHeader(dbf);
      if (grown && Errors().ErrorCode == 0) WriteEofMarker(dbf);
    }
    uint16_t rc = dbf.file.Close();
    if (Errors().ErrorCode == 0 && rc != platform::kOk) Errors().ErrorCode = rc;
  }
  dbf.state = DbfState::Closed;
  dbf.record.clear();
  dbf.record.shrink_to_fit();
  dbf.fields.clear();
  dbf.fields.shrink_to_fit();
  if (Errors().ErrorCode != 0) {
    ReportError(Errors().ErrorCode, "File:  " + dbf.file_name + " [CloseDbf(" + name + ")]");
  }
}

void FlushFile(platform::File& file) {
  Errors().ErrorCode = 0;
  uint16_t rc = file.Flush();
  if (rc != platform::kOk) ReportError(rc, "Unable to flush file [FlushFile]");
}

namespace {

// Language bytes and the pages they name; the first byte of a page is the
// one new tables get.
struct LanguagePage {
  uint8_t language_byte;
  int page;
};
constexpr LanguagePage kLanguagePages[] = {
    // The bytes new tables get.
    {0x01, 437},
    {0x02, 850},
    {0x26, 866},
    {0x03, 1252},
    {0xC9, 1251},
    {0x04, 10000},
    {0x24, 860},
    {0x64, 852},
    {0x66, 865},
    {0x67, 861},
    {0x6A, 737},
    {0x6B, 857},
    {0x6C, 863},
    {0x78, 950},
    {0x79, 949},
    {0x7A, 936},
    {0x7B, 932},
    {0x7C, 874},
    {0x7D, 1255},
    {0x7E, 1256},
    {0x96, 10007},
    {0x97, 10029},
    {0xC8, 1250},
    {0xCA, 1254},
    {0xCB, 1253},
    {0xCC, 1257},
    // Other writers' bytes for the same pages (national variants of the
    // DOS pages, the dBASE bytes of the East Asian ones).
    {0x08, 865},
    {0x09, 437},
    {0x0A, 850},
    {0x0B, 437},
    {0x0D, 437},
    {0x0E, 850},
    {0x0F, 437},
    {0x10, 850},
    {0x11, 437},
    {0x12, 850},
    {0x13, 932},
    {0x14, 850},
    {0x15, 437},
    {0x16, 850},
    {0x17, 865},
    {0x18, 437},
    {0x19, 437},
    {0x1A, 850},
    {0x1B, 437},
    {0x1C, 863},
    {0x1D, 850},
    {0x1F, 852},
    {0x22, 852},
    {0x23, 852},
    {0x25, 850},
    {0x37, 850},
    {0x40, 852},
    {0x4D, 936},
    {0x4E, 949},
    {0x4F, 950},
    {0x50, 874},
    {0x57, 1252},
    {0x58, 1252},
    {0x59, 1252},
    {0x65, 866},
    {0x86, 737},
    {0x87, 852},
    {0x88, 857},
};

}  // namespace

uint8_t LanguageByteOf(int code_page) {
  for (const LanguagePage& l : kLanguagePages)
    if (l.page == code_page) return l.language_byte;
  return 0;
}

int CodePageOfLanguageByte(uint8_t language_byte) {
  for (const LanguagePage& l : kLanguagePages)
    if (l.language_byte == language_byte) return platform::IsKnownCodePage(l.page) ? l.page : 0;
  return 0;
}

int NewTablePage() {
  if (Dbf().NewTableCodePage != 0 && platform::IsKnownCodePage(Dbf().NewTableCodePage))
    return Dbf().NewTableCodePage;
  return Dbf().TableIsAnsi ? platform::AnsiCodePage() : platform::OemCodePage();
}

int CpgFilePage(const std::string& table_file_name) {
  const std::string name = platform::CompanionName(table_file_name, "cpg");
  if (!platform::FileExists(platform::ResolveExistingName(name))) return 0;
  platform::File f;
  if (f.Open(name, 0x40) != platform::kOk) return 0;
  uint64_t size = 0;
  if (f.Size(&size) != platform::kOk || size == 0) return 0;
  // A name, perhaps with a line end; anything longer is no .cpg file.
  char text[64];
  const size_t n = static_cast<size_t>(std::min<uint64_t>(size, sizeof text));
  if (size > sizeof text || f.ReadAt(0, text, n) != platform::kOk) return 0;
  size_t start = 0;
  if (n >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) start = 3;  // a byte-order mark
  return platform::CodePageOfName(std::string(text + start, n - start));
}

bool WriteCpgFile(const std::string& table_file_name, int code_page) {
  if (LanguageByteOf(code_page) != 0 || !platform::IsKnownCodePage(code_page)) return true;
  const std::string text = platform::CodePageFileName(code_page) + "\n";
  platform::File f;
  const std::string name = platform::CompanionName(table_file_name, "cpg");
  // Like every file beside a table, written under its own name only.
  if (f.CreateUnlinked(name, platform::fmReadWrite | platform::fmShareExclusive) != platform::kOk)
    return false;
  return f.WriteAt(0, text.data(), text.size()) == platform::kOk && f.Close() == platform::kOk;
}

void ChooseTablePage(DbfFile& dbf) {
  int page = 0;
  CodePageSource source = CodePageSource::User;
  if (Dbf().OpenCodePage != 0 && platform::IsKnownCodePage(Dbf().OpenCodePage)) {
    page = Dbf().OpenCodePage;
    source = CodePageSource::OpenOption;
  } else if (dbf.layout != DbfLayout::DBase2) {
    page = CodePageOfLanguageByte(dbf.header[L::kLanguage]);
    if (page != 0) {
      source = CodePageSource::Header;
    } else if (dbf.header[L::kLanguage] == 0 && (page = CpgFilePage(dbf.file_name)) != 0) {
      source = CodePageSource::CpgFile;
    }
  }
  if (page == 0) page = Dbf().TableIsAnsi ? platform::AnsiCodePage() : platform::OemCodePage();
  // A program that works on one table at a time works in its page: every
  // character of it reaches the program as it is stored. So does every
  // program while a table of a multi-byte page is current.
  dbf.own_page = Dbf().AnsiPageFollowsTable || platform::IsMultiByteCodePage(page);
  if (Dbf().AnsiPageFollowsTable) platform::SetAnsiCodePage(page);
  dbf.code_page = page;
  FollowTablePage(&dbf);
  dbf.code_page_source = source;
  dbf.code_page_from_header = source == CodePageSource::Header;
  dbf.oem_table = page != platform::AnsiCodePage();
}

void FollowTablePage(const DbfFile* dbf) {
  if (Dbf().AnsiPageFollowsTable) return;
  int& program_page = Dbf().program_page;
  if (dbf != nullptr && dbf->own_page && dbf->code_page != 0) {
    if (program_page == 0) program_page = platform::AnsiCodePage();
    if (platform::AnsiCodePage() != dbf->code_page) platform::SetAnsiCodePage(dbf->code_page);
  } else if (program_page != 0) {
    platform::SetAnsiCodePage(program_page);
    program_page = 0;
  }
}

int ProgramAnsiPage() {
  const int program_page = Dbf().program_page;
  return program_page != 0 ? program_page : platform::AnsiCodePage();
}

int AnsiPageOf(int code_page) {
  switch (code_page) {
    case 855:
    case 866:
    case 1251:
    case 10007:
    case 20866:
    case 21866:
    case 28595:
      return 1251;
    case 852:
    case 1250:
    case 10029:
    case 28592:
      return 1250;
    case 737:
    case 869:
    case 1253:
    case 28597:
      return 1253;
    case 857:
    case 1254:
    case 28599:
      return 1254;
    case 862:
    case 1255:
    case 28598:
      return 1255;
    case 864:
    case 1256:
    case 28596:
      return 1256;
    case 775:
    case 1257:
    case 28603:
      return 1257;
    case 874:
    case 932:
    case 936:
    case 949:
    case 950:
    case 1258:
      return code_page;
    default:
      return 1252;
  }
}

int PlainTextPage(const DbfFile& dbf) {
  if (Dbf().AnsiPageFollowsTable && dbf.code_page != 0) return AnsiPageOf(dbf.code_page);
  return platform::AnsiCodePage();
}

int TextPage(const DbfFile& dbf) {
  if (!dbf.oem_table) return 0;
  return dbf.code_page != 0 ? dbf.code_page : platform::OemCodePage();
}

namespace {

void Translate(int from, int to, char* text, size_t n) {
  const platform::PageTranslation* t = platform::TranslationBetween(from, to);
  if (t == nullptr || t->identity) return;
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(t->map[static_cast<uint8_t>(text[i])]);
}

}  // namespace

void TableToAnsi(const DbfFile& dbf, char* text, size_t n) {
  if (int page = TextPage(dbf)) Translate(page, platform::AnsiCodePage(), text, n);
}

void AnsiToTable(const DbfFile& dbf, char* text, size_t n) {
  if (int page = TextPage(dbf)) Translate(platform::AnsiCodePage(), page, text, n);
}

namespace {

// The translation between two pages; the last one asked for is kept at
// hand, as every record of a scan asks for the same.
const platform::PageTranslation* Translation(int from, int to) {
  // The last translation asked for on this thread: the translations are
  // shared and never change, so the cache may outlive any one engine.
  thread_local int last_from = 0, last_to = 0;
  thread_local const platform::PageTranslation* last = nullptr;
  if (last == nullptr || from != last_from || to != last_to) {
    last = platform::TranslationBetween(from, to);
    last_from = from;
    last_to = to;
  }
  return last;
}

// Maps n bytes in place. Text is mostly ASCII, which the supported pages
// share: when the translation keeps those bytes, runs of them are passed
// over eight at a time.
void MapBytes(const platform::PageTranslation& t, uint8_t* p, size_t n) {
  size_t i = 0;
  if (t.ascii_same) {
    for (;;) {
      while (i + 8 <= n) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if ((word & 0x8080808080808080ull) != 0) break;
        i += 8;
      }
      if (i >= n) return;
      // A last piece shorter than a word: the word that ends with it.
      if (i + 8 > n && n >= 8) {
        uint64_t word;
        std::memcpy(&word, p + n - 8, 8);
        if ((word & 0x8080808080808080ull) == 0) return;
      }
      // Up to the end of this word (or of the text) byte by byte.
      const size_t stop = std::min(n, i + 8);
      for (; i < stop; ++i) p[i] = t.map[p[i]];
    }
  }
  for (; i < n; ++i) p[i] = t.map[p[i]];
}

}  // namespace

void FindUntranslated(DbfFile& dbf) {
  dbf.untranslated.clear();
  for (const DbfField& f : dbf.fields) {
    if (IsBinaryField(f)) dbf.untranslated.emplace_back(f.position, f.length);
  }
  if (dbf.null_flags.length != 0)
    dbf.untranslated.emplace_back(dbf.null_flags.position, dbf.null_flags.length);
}

void TranslateRecord(TranslateDirection direction, int text_page, const DbfRecordHook& hook,
                     size_t buffer_length, uint16_t record_length, uint8_t* buffer,
                     const std::vector<std::pair<uint16_t, uint16_t>>* untranslated) {
  if (!hook && text_page == 0) return;
  if (record_length == 0 || buffer == nullptr) return;
  const platform::PageTranslation* table = nullptr;
  if (text_page != 0) {
    const int ansi = platform::AnsiCodePage();
    table = direction == TranslateDirection::BeforeWrite ? Translation(ansi, text_page)
                                                         : Translation(text_page, ansi);
    if (table != nullptr && table->identity) table = nullptr;
  }
  const size_t records = buffer_length / record_length;
  const uint16_t body = static_cast<uint16_t>(record_length - 1);
  // The bytes of the untranslated ranges, put back after each translation.
  std::vector<uint8_t> kept;
  const bool keep = table != nullptr && untranslated != nullptr && !untranslated->empty();
  for (size_t r = 0; r < records; ++r) {
    uint8_t* record = buffer + r * record_length;
    uint8_t* p = record + 1;
    if (keep) {
      kept.clear();
      for (const auto& [at, n] : *untranslated) {
        if (size_t{at} + n <= record_length) kept.insert(kept.end(), record + at, record + at + n);
      }
    }
    auto map = [&] {
      MapBytes(*table, p, body);
      if (!keep) return;
      size_t from = 0;
      for (const auto& [at, n] : *untranslated) {
        if (n == 0 || size_t{at} + n > record_length) continue;  // (a field of no bytes)
        std::memcpy(record + at, kept.data() + from, n);
        from += n;
      }
    };
    if (direction == TranslateDirection::BeforeWrite) {
      if (table) map();
      if (hook) hook(p, body);
    } else {
      if (hook) hook(p, body);
      if (table) map();
    }
  }
}

}  // namespace qv

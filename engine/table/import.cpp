#include "engine/table/import.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/services/coding.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/services/numbers.h"
#include "engine/services/real48.h"
#include "engine/table/fields.h"
#include "engine/table/hooks.h"
#include "engine/table/recimage.h"
#include "engine/table/workarea.h"

namespace qv {

char ImportSeparator = ',';
char ImportQuote = '"';
uint16_t ImportBufferSize = kMinImportBufferSize;

void SetDelimitedFormat(char separator, char quote, uint16_t buffer_size) {
  ImportSeparator = separator;
  ImportQuote = quote;
  ImportBufferSize = buffer_size < kMinImportBufferSize ? kMinImportBufferSize : buffer_size;
}

void ResetImportSettings() {
  SetDelimitedFormat(',', '"', kMinImportBufferSize);
}

// ---------------------------------------------------------------------------
// Lines.

namespace {

constexpr char kLineFeed = 0x0A;
constexpr char kCarriageReturn = 0x0D;
constexpr char kEndOfFile = 0x1A;

inline bool EndsLine(char c) {
  return c == kLineFeed || c == kCarriageReturn || c == kEndOfFile;
}

}  // namespace

DelimitedLineReader::DelimitedLineReader(const platform::File& file, uint16_t buffer_size,
                                         size_t block_size)
    : file_(file), limit_(buffer_size) {
  uint64_t size = 0;
  uint16_t err = file_.Size(&size);
  if (err != platform::kOk)
    throw ImportReadError(err, "Error reading " + file_.Path() + " [AppendDelimited]");
  size_ = size;
  if (block_size == 0) block_size = 1;
  block_.resize(static_cast<size_t>(size_ < block_size ? size_ : block_size));
  buffer_.reserve(limit_);
}

bool DelimitedLineReader::Fill() {
  at_ = end_ = 0;
  if (pos_ >= size_) return false;
  uint64_t left = size_ - pos_;
  size_t n = static_cast<size_t>(left < block_.size() ? left : block_.size());
  uint16_t err = file_.ReadAt(pos_, block_.data(), n);
  if (err != platform::kOk)
    throw ImportReadError(err, "Error reading " + file_.Path() + " [AppendDelimited]");
  pos_ += n;
  end_ = n;
  return true;
}

bool DelimitedLineReader::NextLine() {
  size_t seen = 0;  // characters of the line, kept or not
  bool spanning = false;
  buffer_.clear();
  const char* start = nullptr;
  char ender = 0;
  for (;;) {
    if (at_ == end_ && !Fill()) break;  // the end of the file ends the line
    const char* b = block_.data();
    size_t i = at_;
    while (i < end_ && !EndsLine(b[i])) ++i;
    size_t run = i - at_;
    if (i == end_) {
      // The block ends inside the line: keep what fits and read on.
      if (!spanning) spanning = true;
      size_t keep = seen < limit_ ? std::min(run, limit_ - seen) : 0;
      buffer_.append(b + at_, keep);
      seen += run;
      at_ = end_;
      continue;
    }
    ender = b[i];
    if (ender == kEndOfFile && seen == 0 && run == 0) {
      // A 0x1A that starts a line ends the import; nothing after it is read.
      at_ = i;
      pos_ = size_;
      end_ = at_;
      return false;
    }
    if (spanning) {
      size_t keep = seen < limit_ ? std::min(run, limit_ - seen) : 0;
      buffer_.append(b + at_, keep);
    } else {
      start = b + at_;
    }
    seen += run;
    at_ = i + 1;
    if (ender == kCarriageReturn) {
      // The character after a carriage return (normally the line feed) is
      // read and dropped, whatever it is.
      if (at_ < end_) {
        ++at_;
      } else if (!spanning) {
        // The next block would overwrite this line: keep it first.
        buffer_.assign(start, std::min(seen, limit_));
        spanning = true;
        if (Fill()) ++at_;
      } else if (Fill()) {
        ++at_;
      }
    }
    break;
  }
  if (spanning) {
    line_ = buffer_.data();
    length_ = buffer_.size();
  } else {
    line_ = start;
    length_ = start ? std::min(seen, limit_) : 0;
  }
  if (seen == 0 && at_ == end_ && pos_ >= size_) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Columns.

size_t TakeColumn(const char* line, size_t n, size_t* pos, char separator, char quote, char* text) {
  size_t p = *pos;
  size_t len = 0;
  auto put = [&](char c) {
    if (len < kMaxColumnText) text[len++] = c;
  };
  if (quote == '\0') {
    while (p < n) {
      char c = line[p++];
      if (c == separator) {
        *pos = p;
        return len;
      }
      put(c);
    }
  } else {
    unsigned quotes = 0;
    bool only_blanks = true;
    while (p < n) {
      char c = line[p++];
      if (c == quote) {
        ++quotes;
        only_blanks = false;
        continue;
      }
      if (quotes == 1) {
        put(c);  // inside the first quoted part everything is text
        continue;
      }
      if (c == separator) {
        *pos = p;
        return len;
      }
      if (only_blanks && (c == ' ' || c == '\t')) continue;
      only_blanks = false;
      put(c);
    }
  }
  *pos = n + 1;
  return len;
}

// ---------------------------------------------------------------------------
// The import.

namespace {

struct FieldTarget {
  const DbfField* field;
  size_t offset;  // of the slot in the record image
};

bool AllDigits(const char* s, size_t n) {
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// An eight-digit date also goes into the record buffer as it stands: the
// display text in the slot then matches the stored date, so APPEND keeps all
// four digits of the year instead of reading two through the century window.
void KeepDateDigits(const DbfField& f, const char* text, size_t len, DbfFile& t) {
  if (f.type != 'D' || len != 8 || f.length != 8 || !AllDigits(text, len)) return;
  if (static_cast<size_t>(f.position) + 8 > t.record.size()) return;
  std::memcpy(t.record.data() + f.position, text, 8);
}

// One column into its field's image slot.
void StoreColumn(const DbfField& f, const char* text, size_t len, uint8_t* slot) {
  switch (f.type) {
    case 'C': {
      size_t n = len < f.length ? len : f.length;
      slot[0] = static_cast<uint8_t>(n);
      std::memcpy(slot + 1, text, n);
      break;
    }
    case 'D': {
      // Digits only are a year-month-day text and become the display text of
      // the current date layout; any other text is taken as typed.
      std::string date(text, len);
      if (AllDigits(text, len)) date = DtosToDateText(date);
      // At most 10 characters, and no more than the slot holds (a foreign
      // table may declare a date field shorter than 8).
      const size_t room = std::min<size_t>(10, SlotSize(f) - 1);
      if (date.size() > room) date.resize(room);
      slot[0] = static_cast<uint8_t>(date.size());
      std::memcpy(slot + 1, date.data(), date.size());
      break;
    }
    case 'N':
    case 'F':
      if (f.decimals == 0) {
        int32_t v = TextToLong(std::string(text, len));
        EncodeFixedInt32(slot, v);
      } else {
        EncodeReal48(TextToReal(std::string(text, len)), slot);
      }
      break;
    case 'L':
      slot[0] = len > 0 && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
      break;
    default:
      break;
  }
}

// Text right-aligned in the field, or asterisks when it does not fit.
void PutRight(const char* text, size_t len, uint8_t* out, size_t width) {
  if (len > width) {
    std::memset(out, '*', width);
    return;
  }
  std::memset(out, ' ', width - len);
  std::memcpy(out + width - len, text, len);
}

// The field text of a number with decimals, as the record takes it from
// the image: the exact value rounded to the decimals, ties to even, with no
// sign on a value that rounds to zero. The value has at most 40 significant
// bits and 10^decimals (decimals <= 10) at most 24 beyond its power of two,
// so the scaled value is exact in a long double and one rounding to an
// integer gives the digits. False when the value lies outside that range.
bool PutFixed(double x, unsigned decimals, uint8_t* out, size_t width) {
  static const long double kPow10[] = {1e0L, 1e1L, 1e2L, 1e3L, 1e4L, 1e5L,
                                       1e6L, 1e7L, 1e8L, 1e9L, 1e10L};
  // Where a long double is no wider than a double the slow way is taken.
  if (std::numeric_limits<long double>::digits < 64 || decimals > 10) return false;
  long double y = static_cast<long double>(x) * kPow10[decimals];
  if (!(std::fabs(y) < 9.0e18L)) return false;
  // Round half to even by hand (the exact halves are the only ties).
  const bool negative = y < 0;
  const long double a = negative ? -y : y;
  uint64_t u = static_cast<uint64_t>(a);
  const long double rest = a - static_cast<long double>(u);
  if (rest > 0.5L || (rest == 0.5L && (u & 1) != 0)) ++u;
  const bool sign = negative && u != 0;  // no sign on a value that rounds to zero
  char buf[32];
  char* end = buf + sizeof buf;
  char* p = end;
  for (unsigned i = 0; i < decimals; ++i) {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  }
  if (decimals > 0) *--p = '.';
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (sign) *--p = '-';
  PutRight(p, static_cast<size_t>(end - p), out, width);
  return true;
}

// Whether the import may write the records of the current area in blocks
// instead of one APPEND per line: only when nobody else can see the file
// before the import ends and nothing hangs on each single append (indexes,
// record hooks, a relation, commits after every write).
bool CanWriteInBlocks(const WorkArea& wa) {
  const DbfFile& t = wa.table;
  if (!wa.exclusive || (t.open_mode & 0x70) != platform::fmShareExclusive) return false;
  if (t.virtual_request.is_virtual || !t.file.IsOpen() || t.record_length == 0) return false;
  if (t.before_write || t.after_read || wa.relation_proc || CommitEachWrite) return false;
  if (IndexEnginePresent && IndexHooks.IndexInUse != nullptr && IndexHooks.IndexInUse())
    return false;
  return wa.image != nullptr && t.header_length > 0;
}

// The record bytes of every line, written to the table in large blocks. The
// result is the same file as one APPEND per line: each record is what
// gathering the filled image gives, in the file's code page, at the end of
// the table.
class BlockAppender {
 public:
  explicit BlockAppender(WorkArea& wa) : wa_(wa), t_(wa.table) {
    // A file without lines leaves the area as it was.
    saved_image_.assign(wa_.image, wa_.image + wa_.image_size);
    saved_record_ = t_.record;
    // What ClearRecord leaves: a record of blanks and the image scattered
    // from it; gathering that image gives the record of an empty line.
    ClearRecord();
    GatherRecord(t_, wa_.image);
    blank_record_ = t_.record;
    record_length_ = t_.record_length;
    if (blank_record_.size() < record_length_) blank_record_.resize(record_length_, ' ');
    scratch_.assign(wa_.image_size, 0);
    block_records_ = std::clamp<size_t>(kBlockBytes / record_length_, 1, kBlockRecords);
    block_.reserve(block_records_ * record_length_);
  }

  // Whether one more record still gets a valid record number; the lines
  // after that are left to APPEND, which refuses them.
  bool HasRoom() const {
    return static_cast<int64_t>(t_.record_count) + static_cast<int64_t>(pending_) <
           std::numeric_limits<int32_t>::max();
  }

  // A new record of blanks; its fields are then set one by one.
  uint8_t* Begin() {
    size_t at = block_.size();
    block_.insert(block_.end(), blank_record_.begin(), blank_record_.begin() + record_length_);
    return block_.data() + at;
  }

  void SetField(const FieldTarget& target, const char* text, size_t len, uint8_t* record) {
    const DbfField& f = *target.field;
    uint8_t* out = record + f.position;
    switch (f.type) {
      case 'C': {
        size_t n = len < f.length ? len : f.length;
        std::memcpy(out, text, n);
        std::memset(out + n, ' ', f.length - n);
        return;
      }
      case 'L':
        out[0] = len > 0 && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y')
                     ? 'T'
                     : 'F';
        return;
      case 'N':
      case 'F':
        if (f.decimals == 0) {
          char buf[16];
          auto [end, ec] = std::to_chars(buf, buf + sizeof buf, TextToLong(std::string(text, len)));
          PutRight(buf, static_cast<size_t>(end - buf), out, f.length);
          return;
        } else {
          uint8_t real[kReal48Size];
          EncodeReal48(TextToReal(std::string(text, len)), real);
          if (PutFixed(DecodeReal48(real), f.decimals, out, f.length)) return;
        }
        break;
      case 'D':
        if (len == 8 && f.length == 8 && AllDigits(text, len)) {
          // An eight-digit date is stored as it stands (see KeepDateDigits).
          std::memcpy(out, text, 8);
          return;
        }
        break;
      default:
        return;
    }
    // Everything else takes the way through the image slot.
    uint8_t* slot = scratch_.data() + target.offset;
    StoreColumn(f, text, len, slot);
    GatherField(f, slot, out);
  }

  // Ends a record; writes the block when it is full. False after a write
  // error (reported).
  bool End() {
    ++pending_;
    return pending_ < block_records_ || Flush();
  }

  bool Flush() {
    if (pending_ == 0) return true;
    TranslateRecord(TranslateDirection::BeforeWrite, t_.oem_table, DbfRecordHook(), block_.size(),
                    record_length_, block_.data());
    // The last record as reading it back gives it: characters the file's
    // code page lacks come back as APPEND leaves them in the record.
    std::vector<uint8_t> last(block_.end() - record_length_, block_.end());
    TranslateRecord(TranslateDirection::AfterRead, t_.oem_table, DbfRecordHook(), last.size(),
                    record_length_, last.data());
    const uint64_t at = static_cast<uint64_t>(t_.header_length) +
                        static_cast<uint64_t>(t_.record_count) * record_length_;
    uint16_t err = t_.file.WriteAt(at, block_.data(), block_.size());
    t_.state = DbfState::Grown;
    if (err != platform::kOk) {
      // Bytes of the failed block that reached the file are no records:
      // they are cut, so that the file ends with the last record counted
      // and a reader that counts by the file size sees no torn record.
      t_.file.Truncate(at);
      ReportError(err, "File:  " + t_.file_name + " [Replace/Append/PutDbfRecord]");
      block_.clear();
      pending_ = 0;
      failed_ = true;
      return false;
    }
    last_ = std::move(last);
    t_.record_count += static_cast<int32_t>(pending_);
    t_.current_record = t_.record_count;
    written_ += pending_;
    block_.clear();
    pending_ = 0;
    return true;
  }

  // After the last line: the work area stands on the last record appended,
  // and the image shows it as stored.
  int32_t Finish() {
    Flush();
    if (written_ > 0) {
      t_.record.assign(last_.begin(), last_.end());
      ScatterRecord(t_, wa_.image);
      t_.at_end = false;
      t_.at_start = false;
      if (!failed_) ErrorCode = 0;
    } else {
      std::memcpy(wa_.image, saved_image_.data(), saved_image_.size());
      t_.record = saved_record_;
    }
    return static_cast<int32_t>(written_);
  }

 private:
  static constexpr size_t kBlockRecords = 4096;
  static constexpr size_t kBlockBytes = size_t{8} << 20;  // fewer records when they are wide

  WorkArea& wa_;
  DbfFile& t_;
  std::vector<uint8_t> saved_image_;
  std::vector<uint8_t> saved_record_;
  std::vector<uint8_t> blank_record_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> block_;
  std::vector<uint8_t> last_;
  size_t record_length_ = 0;
  size_t block_records_ = 1;
  size_t pending_ = 0;
  size_t written_ = 0;
  bool failed_ = false;
};

}  // namespace

int32_t AppendDelimited(const std::string& file_name) {
  if (RequireTable("AppendDelimited")) return 0;
  std::string name = DefaultExt(file_name, "TXT");
  platform::File file;
  if (file.Open(name, platform::fmRead | platform::fmShareDenyNone) != platform::kOk) return 0;

  WorkArea* area = CurrentWorkArea();
  std::vector<FieldTarget> targets;
  targets.reserve(area->table.fields.size());
  for (size_t i = 0; i < area->table.fields.size(); ++i)
    targets.push_back({&area->table.fields[i], SlotOffset(area->table, static_cast<int>(i + 1))});

  const char separator = ImportSeparator;
  const char quote = ImportQuote;
  DelimitedLineReader reader(file, ImportBufferSize);
  char text[kMaxColumnText];

  int32_t count = 0;
  bool have_line = false;  // a line read by the block writer and left to APPEND
  if (CanWriteInBlocks(*area)) {
    BlockAppender out(*area);
    while (reader.NextLine()) {
      const size_t n = reader.Length();
      if (n == 0) continue;
      if (!out.HasRoom()) {
        have_line = true;
        break;
      }
      const char* line = reader.Line();
      uint8_t* record = out.Begin();
      size_t pos = 0;
      for (const FieldTarget& f : targets) {
        if (pos >= n) break;
        if (f.field->type == 'M') continue;  // memo fields take no column
        size_t len = TakeColumn(line, n, &pos, separator, quote, text);
        out.SetField(f, text, len, record);
      }
      if (!out.End()) break;
    }
    count = out.Finish();
    if (!have_line) {
      file.Close();
      return count;
    }
  }

  while (have_line || reader.NextLine()) {
    have_line = false;
    const size_t n = reader.Length();
    if (n == 0) continue;
    const char* line = reader.Line();
    ClearRecord();
    area = CurrentWorkArea();
    if (area == nullptr) break;
    uint8_t* image = area->image;
    size_t pos = 0;
    for (const FieldTarget& f : targets) {
      if (pos >= n) break;
      if (f.field->type == 'M') continue;  // memo fields take no column
      size_t len = TakeColumn(line, n, &pos, separator, quote, text);
      StoreColumn(*f.field, text, len, image + f.offset);
      KeepDateDigits(*f.field, text, len, area->table);
    }
    APPEND();
    // A refused append (no lock, a write error) has been reported; it adds
    // no record, so it is not counted.
    if (ErrorCode == 0) ++count;
  }
  file.Close();
  return count;
}

}  // namespace qv

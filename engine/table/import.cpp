#include "engine/table/import.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "engine/platform/codepage.h"
#include "engine/platform/paths.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/services/numbers.h"
#include "engine/services/parallel.h"
#include "engine/services/real48.h"
#include "engine/services/text.h"
#include "engine/table/csv.h"
#include "engine/table/dbf.h"
#include "engine/table/fieldcodec.h"
#include "engine/table/fields.h"
#include "engine/table/hooks.h"
#include "engine/table/import_split.h"
#include "engine/table/index_calls.h"
#include "engine/table/navigation.h"
#include "engine/table/recimage.h"
#include "engine/table/workarea.h"

namespace qv {

void SetDelimitedFormat(char separator, char quote, uint16_t buffer_size) {
  Importing().ImportSeparator = separator;
  Importing().ImportQuote = quote;
  Importing().ImportBufferSize =
      buffer_size < kMinImportBufferSize ? kMinImportBufferSize : buffer_size;
}

// ---------------------------------------------------------------------------
// Lines.

namespace {

constexpr char kLineFeed = 0x0A;
constexpr char kCarriageReturn = 0x0D;
constexpr char kEndOfFile = 0x1A;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

inline bool EndsLine(char c) {
  return c == kLineFeed || c == kCarriageReturn || c == kEndOfFile;
}

}  // namespace

ImportBlocks::ImportBlocks(const platform::File& file, size_t block_size)
    : file_(&file), name_(file.Path()) {
  uint64_t size = 0;
  uint16_t err = file.Size(&size);
  if (err != platform::kOk)
    throw ImportReadError(err, "Error reading " + name_ + " [AppendDelimited]");
  size_ = size;
  if (block_size == 0) block_size = 1;
  block_.resize(static_cast<size_t>(size_ < block_size ? size_ : block_size));
  // Editors that save UTF-8 put a byte-order mark first; it is no text.
  unsigned char mark[3];
  if (size_ >= 3 && file.ReadAt(0, mark, 3) == platform::kOk &&
      std::memcmp(mark, kByteOrderMark, 3) == 0)
    pos_ = 3;
  started_ = true;
}

ImportBlocks::ImportBlocks(const platform::File& file, uint64_t begin, uint64_t end, bool last,
                           size_t block_size)
    : file_(&file), name_(file.Path()), more_follows_(!last), size_(end), pos_(begin) {
  if (block_size == 0) block_size = 1;
  const uint64_t n = end > begin ? end - begin : 0;
  block_.resize(static_cast<size_t>(n < block_size ? n : block_size));
  started_ = true;
}

ImportBlocks::ImportBlocks(platform::ReadStream& stream, size_t block_size)
    : stream_(&stream), name_(stream.Path()) {
  // The first block holds a byte-order mark whole, however small the blocks.
  block_.resize(block_size < 3 ? 3 : block_size);
}

bool ImportBlocks::Fill() {
  at_ = end_ = 0;
  size_t n = 0;
  if (stream_ != nullptr) {
    if (done_) return false;
    // A pipe may hand over less than asked; the first block is read until
    // it can show a byte-order mark.
    for (;;) {
      size_t got = 0;
      uint16_t err = stream_->Read(block_.data() + n, block_.size() - n, &got);
      if (err != platform::kOk)
        throw ImportReadError(err, "Error reading " + name_ + " [AppendDelimited]");
      n += got;
      if (got == 0 || started_ || n >= 3) break;
    }
    if (n == 0) {
      done_ = true;
      return false;
    }
  } else {
    if (pos_ >= size_) return false;
    uint64_t left = size_ - pos_;
    n = static_cast<size_t>(left < block_.size() ? left : block_.size());
    uint16_t err = file_->ReadAt(pos_, block_.data(), n);
    if (err != platform::kOk)
      throw ImportReadError(err, "Error reading " + name_ + " [AppendDelimited]");
  }
  pos_ += n;
  end_ = n;
  if (!started_) {  // the first block of a stream
    started_ = true;
    if (n >= 3 && std::memcmp(block_.data(), kByteOrderMark, 3) == 0) at_ = 3;
  }
  return true;
}

std::string_view ImportBlocks::Peek() {
  if (end_ == 0) Fill();  // nothing read yet (or nothing there)
  return std::string_view(block_.data() + at_, end_ - at_);
}

void ImportBlocks::Stop() {
  end_ = at_;
  pos_ = size_;
  done_ = true;
  marked_ = true;
  more_follows_ = false;
}

DelimitedLineReader::DelimitedLineReader(const platform::File& file, uint16_t buffer_size,
                                         size_t block_size)
    : ImportBlocks(file, block_size), limit_(buffer_size) {
  buffer_.reserve(limit_);
}

DelimitedLineReader::DelimitedLineReader(platform::ReadStream& stream, uint16_t buffer_size,
                                         size_t block_size)
    : ImportBlocks(stream, block_size), limit_(buffer_size) {
  buffer_.reserve(limit_);
}

DelimitedLineReader::DelimitedLineReader(const platform::File& file, uint64_t begin, uint64_t end,
                                         bool last, uint16_t buffer_size, size_t block_size)
    : ImportBlocks(file, begin, end, last, block_size), limit_(buffer_size) {
  buffer_.reserve(limit_);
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
      Stop();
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
  // A line cut to the buffer ends with its last whole character.
  if (seen > length_ && page_ != 0) length_ = platform::EndOfWholeCharacters(page_, line_, length_);
  full_length_ = seen;
  // Nothing more to read, or an empty last line at the very end of the text.
  if (seen == 0 && at_ == end_ && (ender == 0 || AtEnd())) return false;
  ++line_number_;
  return true;
}

// ---------------------------------------------------------------------------
// Columns.

size_t TakeColumn(const char* line, size_t n, size_t* pos, char separator, char quote, char* text,
                  size_t room, size_t* total, const bool* lead) {
  size_t p = *pos;
  size_t len = 0;
  size_t all = 0;
  auto put = [&](char c) {
    if (len < room) text[len++] = c;
    ++all;
  };
  // A pair of a double-byte page is one character, whatever its second
  // byte is: kept whole or not at all (and then nothing after it).
  auto pair = [&](char c) {
    if (lead == nullptr || !lead[static_cast<uint8_t>(c)] || p >= n ||
        static_cast<uint8_t>(line[p]) < platform::kLowestTrailByte)
      return false;
    if (len + 2 <= room) {
      text[len++] = c;
      text[len++] = line[p];
    } else {
      room = len;
    }
    ++p;
    all += 2;
    return true;
  };
  auto done = [&](size_t next) {
    *pos = next;
    if (total) *total = all;
    return len;
  };
  if (quote == '\0') {
    while (p < n) {
      char c = line[p++];
      if (pair(c)) continue;
      if (c == separator) return done(p);
      put(c);
    }
  } else {
    unsigned quotes = 0;
    bool only_blanks = true;
    while (p < n) {
      char c = line[p++];
      if (pair(c)) {
        only_blanks = false;
        continue;
      }
      if (c == quote) {
        ++quotes;
        only_blanks = false;
        continue;
      }
      if (quotes == 1) {
        put(c);  // inside the first quoted part everything is text
        continue;
      }
      if (c == separator) return done(p);
      if (only_blanks && (c == ' ' || c == '\t')) continue;
      only_blanks = false;
      put(c);
    }
  }
  return done(n + 1);
}

// ---------------------------------------------------------------------------
// Encodings, changes and counts.

namespace {

// The names of the encodings and their single-byte pages (0: UTF-8; -1:
// the ANSI page, whichever it is).
struct EncodingName {
  ImportEncoding encoding;
  const char* name;
  int page;
};
const EncodingName kEncodingNames[] = {
    {ImportEncoding::Auto, "auto", -1},       {ImportEncoding::Ansi, "ansi", -1},
    {ImportEncoding::Utf8, "utf-8", 0},       {ImportEncoding::Utf8, "utf8", 0},
    {ImportEncoding::Cp1252, "cp1252", 1252}, {ImportEncoding::Cp437, "cp437", 437},
    {ImportEncoding::Cp850, "cp850", 850},    {ImportEncoding::Cp866, "cp866", 866},
    {ImportEncoding::Cp1251, "cp1251", 1251},
};

// The single-byte page of an encoding for a table; 0 for UTF-8.
int PageOf(ImportEncoding e, const DbfFile& table) {
  if (e == ImportEncoding::Page && Importing().ImportTextPage != 0)
    return Importing().ImportTextPage;
  for (const EncodingName& n : kEncodingNames)
    if (n.encoding == e && n.page >= 0) return n.page;
  return PlainTextPage(table);
}

}  // namespace

bool ParseImportEncoding(std::string_view name, ImportEncoding* out) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const EncodingName& e : kEncodingNames) {
    if (lower == e.name) {
      *out = e.encoding;
      return true;
    }
  }
  return false;
}

const char* ImportEncodingName(ImportEncoding encoding) {
  for (const EncodingName& e : kEncodingNames)
    if (e.encoding == encoding) return e.name;
  return "auto";
}

namespace {

// Checks bytes as UTF-8. False at the first byte that cannot be UTF-8. A
// sequence cut by the end is left unread (*used stops before it) unless
// `last`, when it is an error too. *multibyte is set on a sequence of two or
// more bytes.
bool ScanUtf8(const uint8_t* p, size_t n, bool last, size_t* used, bool* multibyte) {
  size_t i = 0;
  while (i < n) {
    // Plain ASCII, eight bytes at a time.
    uint64_t word = 0;
    if (i + 8 <= n) std::memcpy(&word, p + i, 8);
    if (i + 8 <= n && (word & 0x8080808080808080ull) == 0) {
      i += 8;
      continue;
    }
    const uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || (b == 0xC0 || b == 0xC1) || b > 0xF4) return false;
    if (i + len > n) {
      if (last) return false;
      break;  // finished by the bytes that follow
    }
    for (size_t k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    *multibyte = true;
    i += len;
  }
  *used = i;
  return true;
}

// The encoding judged from the first bytes of a text only (a pipe can be read
// once); `complete` when they are the whole text.
ImportEncoding DetectTextEncoding(const uint8_t* p, size_t n, bool complete) {
  size_t used = 0;
  bool multibyte = false;
  if (!ScanUtf8(p, n, complete, &used, &multibyte)) return ImportEncoding::Ansi;
  return multibyte ? ImportEncoding::Utf8 : ImportEncoding::Ansi;
}

}  // namespace

namespace {

// Whether the bytes [from, to) of a file are UTF-8 that ends with a whole
// character; *multibyte as for ScanUtf8.
bool FileRangeIsUtf8(const platform::File& file, uint64_t from, uint64_t to, bool* multibyte) {
  std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(to - from, kImportReadBlock)) +
                             4);
  uint64_t pos = from;
  size_t carry = 0;  // bytes of a sequence cut by the block end, moved to the front
  while (pos < to) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(to - pos, block.size() - 4));
    if (file.ReadAt(pos, block.data() + carry, n) != platform::kOk) return false;
    pos += n;
    const size_t end = carry + n;
    size_t used = 0;
    if (!ScanUtf8(block.data(), end, pos >= to, &used, multibyte)) return false;
    carry = end - used;
    std::memmove(block.data(), block.data() + used, carry);
  }
  return true;
}

// The part of a file one thread checks at a time.
constexpr uint64_t kUtf8CheckBytes = uint64_t{4} << 20;

struct Utf8Check {
  bool valid = false;
  bool multibyte = false;
};

}  // namespace

ImportEncoding DetectImportEncoding(const platform::File& file) {
  uint64_t size = 0;
  if (file.Size(&size) != platform::kOk) return ImportEncoding::Ansi;
  // Parts that begin where a character begins (a byte that is no
  // continuation byte), each checked on its own, several at once.
  std::vector<uint64_t> starts{0};
  const int threads = ThreadCount();
  for (uint64_t nominal = kUtf8CheckBytes; threads > 1 && nominal < size;
       nominal += kUtf8CheckBytes) {
    uint8_t head[4];
    const size_t n = static_cast<size_t>(std::min<uint64_t>(4, size - nominal));
    if (file.ReadAt(nominal, head, n) != platform::kOk) return ImportEncoding::Ansi;
    size_t k = 0;
    while (k < n && (head[k] & 0xC0) == 0x80) ++k;
    if (k == 4) return ImportEncoding::Ansi;  // no character has so many
    if (nominal + k < size) starts.push_back(nominal + k);
  }
  bool valid = true, multibyte = false;
  try {
    RunOrdered<Utf8Check>(
        threads, starts.size(), static_cast<size_t>(threads) * 2,
        [&](int) {
          return [&](size_t i, Utf8Check& c) {
            c.valid = FileRangeIsUtf8(file, starts[i], i + 1 < starts.size() ? starts[i + 1] : size,
                                      &c.multibyte);
          };
        },
        [&](size_t, Utf8Check& c) {
          valid = c.valid;
          multibyte = multibyte || c.multibyte;
          return valid;
        });
  } catch (const std::system_error&) {
    // No thread to be had: one pass here.
    multibyte = false;
    valid = FileRangeIsUtf8(file, 0, size, &multibyte);
  }
  return valid && multibyte ? ImportEncoding::Utf8 : ImportEncoding::Ansi;
}

ImportEncoding LastImportEncoding() {
  return Importing().last_encoding;
}

const char* ImportChangeText(ImportChange kind) {
  switch (kind) {
    case ImportChange::NotANumber:
      return "not a number";
    case ImportChange::NumberRounded:
      return "number rounded";
    case ImportChange::TooWide:
      return "number too wide";
    case ImportChange::NotADate:
      return "not a date";
    case ImportChange::CharsMissing:
      return "characters not in the code page";
    case ImportChange::TextCut:
      return "text cut";
    case ImportChange::LineTooLong:
      return "line too long";
    case ImportChange::ExtraColumns:
      return "extra columns";
  }
  return "";
}

void SetImportObserver(ImportObserver* observer) {
  Importing().observer = observer;
}

ImportObserver* CurrentImportObserver() {
  return Importing().observer;
}

namespace {}  // namespace

ImportColumns LastImportColumns() {
  return Importing().columns;
}

const std::vector<std::string>& LastImportUnmatchedNames() {
  return Importing().unmatched;
}

void ResetImportSettings() {
  SetDelimitedFormat(',', '"', kMinImportBufferSize);
  Importing().ImportCsv = false;
  Importing().ImportHeader = false;
  Importing().ImportCheckOnly = false;
  Importing().ImportTextEncoding = ImportEncoding::Auto;
  Importing().ImportTextPage = 0;
  Importing().ImportChunkBytes = 0;
  Importing().observer = nullptr;
}

int64_t ImportCounts::TotalChanges() const {
  int64_t total = 0;
  for (int64_t c : changes) total += c;
  return total;
}

const ImportCounts& LastImportCounts() {
  return Importing().counts;
}

// ---------------------------------------------------------------------------
// The import.

namespace {

struct FieldTarget {
  const DbfField* field;
  int number;  // from 1
};

bool AllDigits(const char* s, size_t n) {
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int Digits(const char* s, size_t n) {
  int v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

bool IsBlank(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s[i] != ' ' && s[i] != '\t') return false;
  return true;
}

// An optional "-", digits and at most one ".", with a digit first after
// the sign and last: the form CleanNumber leaves such a text in.
bool IsPlainDecimal(const char* s, size_t n) {
  size_t i = n > 0 && s[0] == '-' ? 1 : 0;
  if (i >= n || s[i] < '0' || s[i] > '9') return false;
  bool point = false;
  for (; i < n; ++i) {
    const char c = s[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return s[n - 1] != '.';
}

// Whether year, month and day form a date of the calendar.
bool RealDate(int y, int m, int d) {
  return y >= 1 && DayOfYear(y, m, d) > 0;
}

// A number column as a person types it: blanks, signs, "$", digits with
// thousands separators and one decimal character. Anything else, or no digit
// at all, is not a number.
bool IsNumberText(const char* s, size_t n, const std::string& clean) {
  size_t digits = 0;
  bool point_first = false;  // the decimal character comes before any digit (".5")
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == Numbers().DecimalChar && digits == 0) {
      point_first = true;
    } else if (c != ' ' && c != '\t' && c != '+' && c != '-' && c != '$' &&
               c != Numbers().DecimalChar && c != Numbers().ThousandsChar && c != '.' && c != ',') {
      return false;
    }
  }
  if (digits == 0) return false;
  // A thousands separator stands between groups of three digits before the
  // decimal character: "12,50" is no number where "," separates thousands
  // (and a decimal comma is not the user's).
  bool decimal_seen = false;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == Numbers().DecimalChar && Numbers().DecimalChar != Numbers().ThousandsChar)
      decimal_seen = true;
    if (s[i] != Numbers().ThousandsChar || decimal_seen) continue;
    const auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
    if (i == 0 || !digit(i - 1) || !digit(i + 1) || !digit(i + 2) || !digit(i + 3) || digit(i + 4))
      return false;
  }
  // The cleaned text must hold every digit and at most one point.
  size_t kept = 0, points = 0;
  for (char c : clean) {
    if (c >= '0' && c <= '9') ++kept;
    if (c == '.') ++points;
  }
  // CleanNumber puts a "0" before a leading point.
  return kept == digits + (point_first ? 1 : 0) && points <= 1;
}

// The bytes a date column gives a D field of eight characters: a real
// date as eight digits (YYYYMMDD) or in ISO form (YYYY-MM-DD), or blanks;
// false when the text was not blank and no date came of it.
enum class DateForm { Digits, Iso, Other };

DateForm FormOfDate(const char* t, size_t n) {
  if (AllDigits(t, n)) return DateForm::Digits;
  if (n == 10 && t[4] == '-' && t[7] == '-' && AllDigits(t, 4) && AllDigits(t + 5, 2) &&
      AllDigits(t + 8, 2))
    return DateForm::Iso;
  return DateForm::Other;
}

// One column into its field's image slot, by the rules of the image (dates
// that are neither digits nor ISO text, and fields of unusual sizes).
void StoreDateSlot(const DbfField& f, const char* text, size_t len, uint8_t* slot) {
  std::string date(text, len);
  // At most 10 characters, and no more than the slot holds (a foreign
  // table may declare a date field shorter than 8).
  const size_t room = std::min<size_t>(10, SlotSize(f) - 1);
  if (date.size() > room) date.resize(room);
  slot[0] = static_cast<uint8_t>(date.size());
  std::memcpy(slot + 1, date.data(), date.size());
}

// Whether the import may write the records of the current area in blocks
// instead of one APPEND per line: only when nobody else can see the file
// before the import ends and nothing hangs on each single append (record
// hooks, a relation, commits after every write).
// A shared table qualifies too when the import takes its turn for every block
// (the append lock is then held while a block and the count are written).
bool CanWriteInBlocks(const WorkArea& wa, const ImportTurn* turn) {
  const DbfFile& t = wa.table;
  const bool alone = wa.exclusive && (t.open_mode & 0x70) == platform::fmShareExclusive;
  if (!alone && turn == nullptr) return false;
  if (t.virtual_request.is_virtual || !t.file.IsOpen() || t.record_length == 0) return false;
  if (t.before_write || t.after_read || wa.relation_proc || Dbf().CommitEachWrite) return false;
  return wa.image != nullptr && t.header_length > 0;
}

// What ClearRecord and a gather make of an empty line: the record every line
// starts from. The area's record and image are left as they were.
std::vector<uint8_t> BlankRecord(WorkArea& wa) {
  DbfFile& t = wa.table;
  std::vector<uint8_t> saved_image(wa.image, wa.image + wa.image_size);
  std::vector<uint8_t> saved_record = t.record;
  ClearRecord();
  GatherRecord(t, wa.image);
  std::vector<uint8_t> blank = t.record;
  if (blank.size() < t.record_length) blank.resize(t.record_length, ' ');
  std::memcpy(wa.image, saved_image.data(), saved_image.size());
  t.record = std::move(saved_record);
  return blank;
}

// Turns the columns of one line into the bytes of a record, as gathering
// the image filled by the import's rules would give them but with every
// digit of a number and every real date kept, and tells the observer and the
// counts what had to change.
// The columns of one delimited line, taken in turn.
class LineColumns {
 public:
  LineColumns(const char* line, size_t n, char separator, char quote, const bool* lead)
      : line_(line), n_(n), separator_(separator), quote_(quote), lead_(lead) {}
  bool More() const { return pos_ < n_; }
  size_t Take(char* out, size_t room, size_t* total) {
    return TakeColumn(line_, n_, &pos_, separator_, quote_, out, room, total, lead_);
  }
  // Takes the columns that are left and answers how many there were.
  uint64_t CountRest() {
    uint64_t extra = 0;
    char scratch[kMaxColumnText];
    while (pos_ <= n_) {
      TakeColumn(line_, n_, &pos_, separator_, quote_, scratch, sizeof scratch, nullptr, lead_);
      ++extra;
    }
    return extra;
  }

 private:
  const char* line_;
  size_t n_;
  size_t pos_ = 0;
  char separator_, quote_;
  const bool* lead_;
};

// The fields of one CSV record, taken in turn.
class CsvColumns {
 public:
  CsvColumns(const CsvReader& reader, int page) : reader_(reader), page_(page) {}
  bool More() const { return i_ < reader_.Count(); }
  size_t Take(char* out, size_t room, size_t* total) {
    const std::string_view f = reader_.Field(i_);
    *total = static_cast<size_t>(reader_.FieldLength(i_));
    ++i_;
    const size_t n =
        f.size() <= room ? f.size() : platform::EndOfWholeCharacters(page_, f.data(), room);
    std::memcpy(out, f.data(), n);
    return n;
  }
  // The fields that are left and hold something (an empty one loses nothing).
  uint64_t CountRest() {
    uint64_t extra = 0;
    for (; i_ < reader_.Count(); ++i_) extra += reader_.FieldLength(i_) > 0 ? 1 : 0;
    return extra;
  }

 private:
  const CsvReader& reader_;
  int page_;
  size_t i_ = 0;
};

class RecordBuilder {
 public:
  RecordBuilder(const DbfFile& table, ImportEncoding encoding)
      : encoding_(encoding),
        observer_(Importing().observer),
        counts_(&Importing().counts),
        nulls_(table.null_flags) {
    for (size_t i = 0; i < table.fields.size(); ++i)
      targets_.push_back({&table.fields[i], static_cast<int>(i + 1)});
    page_ = PageOf(encoding, table);
    if (const int page = page_; page != 0) {
      decode_ = platform::TranslationBetween(page, platform::AnsiCodePage());
      if (decode_ != nullptr && decode_->identity) decode_ = nullptr;
    }
    if (int text_page = TextPage(table)) {
      to_table_ = platform::TranslationBetween(platform::AnsiCodePage(), text_page);
      from_table_ = platform::TranslationBetween(text_page, platform::AnsiCodePage());
      if (to_table_ != nullptr && to_table_->identity) to_table_ = from_table_ = nullptr;
    }
  }

  // The page of the data file's text (UTF-8 included).
  int DataPage() const { return page_ != 0 ? page_ : platform::kUtf8CodePage; }

  // Where the changes go from now on (a builder of another thread's import
  // tells its own observer and counts).
  void TellTo(ImportObserver* observer, ImportCounts* counts) {
    observer_ = observer;
    counts_ = counts;
  }

  // Fills `record` (starting from the blank record) from the columns of one
  // line or record (LineColumns, CsvColumns below). `dropped`: characters of
  // the line beyond the line buffer. False when the observer stopped the
  // import on this line.
  template <typename Columns>
  bool Fill(int64_t line_number, Columns& columns, uint64_t dropped, uint8_t* record) {
    line_number_ = line_number;
    changed_ = false;
    go_on_ = true;
    if (!by_name_.empty()) {
      // Column i goes to the field its header named.
      for (size_t col = 0; col < by_name_.size() && columns.More(); ++col) {
        const FieldTarget& target = targets_[by_name_[col]];
        raw_len_ = columns.Take(raw_, kRawRoom, &raw_total_);
        Decode();
        SetField(target, record + target.field->position);
      }
    } else {
      for (const FieldTarget& target : targets_) {
        if (!columns.More()) break;
        if (target.field->type == 'M') continue;  // memo fields take no column
        raw_len_ = columns.Take(raw_, kRawRoom, &raw_total_);
        Decode();
        SetField(target, record + target.field->position);
      }
    }
    // Columns beyond the table's fields.
    if (columns.More()) {
      if (const uint64_t extra = columns.CountRest()) LineChange(ImportChange::ExtraColumns, extra);
    }
    if (dropped > 0) LineChange(ImportChange::LineTooLong, dropped);
    if (changed_) ++counts_->changed_records;
    return go_on_;
  }

  // Takes the header's names: when each is the name of a field that takes
  // a column, the columns go to the fields by name from now on. The names
  // are compared in the ANSI page, upper-cased, blanks around them removed.
  template <typename Columns>
  void MatchHeader(Columns& columns) {
    by_name_.clear();
    Importing().unmatched.clear();
    std::vector<size_t> by_name;
    std::vector<bool> taken(targets_.size(), false);
    while (columns.More()) {
      raw_len_ = columns.Take(raw_, kRawRoom, &raw_total_);
      Decode();
      const std::string name = AnsiUpper(AllTrim(std::string(text_, len_)));
      size_t found = targets_.size();
      for (size_t i = 0; i < targets_.size(); ++i) {
        const DbfField& f = *targets_[i].field;
        if (f.type != 'M' && !taken[i] && AnsiUpper(f.name) == name) found = i;
      }
      if (found == targets_.size()) {
        Importing().unmatched.push_back(platform::AnsiToUtf8(std::string(text_, len_)));
      } else {
        taken[found] = true;
        by_name.push_back(found);
      }
    }
    if (Importing().unmatched.empty() && !by_name.empty()) {
      by_name_ = std::move(by_name);
      Importing().columns = ImportColumns::ByName;
    }
  }

 private:
  // Room for the bytes of one column before it is decoded: 255 characters
  // of up to four bytes each.
  static constexpr size_t kRawRoom = 4 * kMaxColumnText;

  // The raw column into text_ in the ANSI page.
  void Decode() {
    lost_ = 0;
    bool high = false;
    for (size_t i = 0; i < raw_len_ && !high; ++i) high = static_cast<uint8_t>(raw_[i]) >= 0x80;
    if (high && encoding_ != ImportEncoding::Utf8 && decode_ == nullptr &&
        page_ != platform::AnsiCodePage()) {
      // Between a single-byte page and a multi-byte one: by way of the
      // characters.
      utf8_.clear();
      platform::AppendPageUtf8(page_, raw_, raw_len_, &utf8_);
      size_t chars = 0;
      len_ = platform::Utf8ToAnsiBuff(utf8_.data(), utf8_.size(), text_, kMaxColumnText, &chars,
                                      &lost_);
      chars_ = chars + (raw_total_ - raw_len_);
      return;
    }
    if (!high || (encoding_ != ImportEncoding::Utf8 && decode_ == nullptr)) {
      len_ = platform::FitText(page_, raw_, raw_len_, kMaxColumnText);
      std::memcpy(text_, raw_, len_);
      chars_ = raw_total_;
      return;
    }
    if (encoding_ == ImportEncoding::Utf8) {
      size_t chars = 0;
      len_ = platform::Utf8ToAnsiBuff(raw_, raw_len_, text_, kMaxColumnText, &chars, &lost_);
      chars_ = chars + (raw_total_ - raw_len_);
    } else {
      len_ = std::min(raw_len_, kMaxColumnText);
      for (size_t i = 0; i < len_; ++i) {
        const uint8_t b = static_cast<uint8_t>(raw_[i]);
        text_[i] = static_cast<char>(decode_->map[b]);
        if (!decode_->exact[b]) ++lost_;
      }
      chars_ = raw_total_;
    }
  }

  void SetField(const FieldTarget& target, uint8_t* out) {
    const DbfField& f = *target.field;
    const char* text = text_;
    const size_t len = len_;
    if (f.storage != FieldStorage::Text) {
      SetBinaryField(target, text, len, out);
      return;
    }
    switch (f.type) {
      case 'C': {
        const size_t n = platform::FitText(platform::AnsiCodePage(), text, len, f.length);
        std::memcpy(out, text, n);
        std::memset(out + n, ' ', f.length - n);
        if (chars_ > len || (len > n && !IsBlank(text + n, len - n)))
          Change(target, ImportChange::TextCut, out);
        bool missing = lost_ > 0;
        if (to_table_ != nullptr)
          for (size_t i = 0; i < n && !missing; ++i) missing = !to_table_->exact[out[i]];
        if (missing) Change(target, ImportChange::CharsMissing, out);
        return;
      }
      case 'L':
        out[0] = len > 0 && LogicalTextTrue(text[0]) ? 'T' : 'F';
        return;
      case 'N':
      case 'F': {
        // Plain decimal text ("-", digits, one ".") is clean already.
        if (Numbers().DecimalChar == '.' && IsPlainDecimal(text, len)) {
          const NumberFit fit = PutNumberText(f, std::string_view(text, len), out);
          if (fit == NumberFit::Rounded) {
            Change(target, ImportChange::NumberRounded, out);
          } else if (fit == NumberFit::TooWide) {
            Change(target, ImportChange::TooWide, out);
          }
          return;
        }
        std::string clean(text, len);
        CleanNumber(clean);
        const NumberFit fit = PutNumberText(f, clean, out);
        if (!IsBlank(text, len) && !IsNumberText(text, len, clean)) {
          Change(target, ImportChange::NotANumber, out);
        } else if (fit == NumberFit::Rounded) {
          Change(target, ImportChange::NumberRounded, out);
        } else if (fit == NumberFit::TooWide) {
          Change(target, ImportChange::TooWide, out);
        }
        return;
      }
      case 'D':
        SetDate(target, text, len, out);
        return;
      default:
        return;
    }
  }

  // The binary fields of Visual FoxPro and dBASE 7: a value they cannot hold
  // is stored empty (a text too long, cut) and reported.
  void SetBinaryField(const FieldTarget& target, const char* text, size_t len, uint8_t* out) {
    const DbfField& f = *target.field;
    uint8_t* record = out - f.position;
    std::string why;
    std::string_view value(text, len);
    const bool cut = f.storage == FieldStorage::VarChar && len > f.length;
    if (cut) value = value.substr(0, platform::FitText(platform::AnsiCodePage(), text, len, f.length));
    if (PutBinaryFieldText(nulls_, f, value, record, &why)) {
      if (cut) Change(target, ImportChange::TextCut, out);
      return;
    }
    if (f.storage == FieldStorage::Currency && IsPlainDecimal(text, len)) {
      // More than four decimals: rounded to them, as a number field rounds.
      DbfField four;
      four.type = 'N', four.length = 24, four.decimals = 4;
      char rounded[24];
      if (PutNumberText(four, value, reinterpret_cast<uint8_t*>(rounded)) != NumberFit::TooWide &&
          PutBinaryFieldText(nulls_, f, std::string_view(rounded, sizeof rounded), record, &why)) {
        Change(target, ImportChange::NumberRounded, out);
        return;
      }
    }
    PutBinaryFieldText(nulls_, f, std::string_view(), record, &why);
    const bool date =
        f.storage == FieldStorage::DateTime || f.storage == FieldStorage::Timestamp;
    Change(target, date ? ImportChange::NotADate : ImportChange::NotANumber, out);
  }

  void SetDate(const FieldTarget& target, const char* text, size_t len, uint8_t* out) {
    const DbfField& f = *target.field;
    if (IsBlank(text, len)) {
      std::memset(out, ' ', f.length);
      return;
    }
    const DateForm form = FormOfDate(text, len);
    if (f.length == 8 && form != DateForm::Other) {
      // Eight digits or ISO text that name a real date are stored as the
      // date's eight digits; any other run of digits is no date.
      int y = 0, m = 0, d = 0;
      if (form == DateForm::Digits && len == 8) {
        y = Digits(text, 4), m = Digits(text + 4, 2), d = Digits(text + 6, 2);
      } else if (form == DateForm::Iso) {
        y = Digits(text, 4), m = Digits(text + 5, 2), d = Digits(text + 8, 2);
      }
      if (RealDate(y, m, d)) {
        if (form == DateForm::Digits) {
          std::memcpy(out, text, 8);
        } else {
          std::memcpy(out, text, 4);
          std::memcpy(out + 4, text + 5, 2);
          std::memcpy(out + 6, text + 8, 2);
        }
        return;
      }
      std::memset(out, ' ', 8);
      Change(target, ImportChange::NotADate, out);
      return;
    }
    // Text in the date layout of the user (or a field of another size): the
    // way through the image slot, where the date check decides.
    uint8_t slot[kMaxColumnText + 4];
    std::string date(text, len);
    if (form == DateForm::Digits) date = DtosToDateText(date);
    StoreDateSlot(f, date.data(), date.size(), slot);
    GatherField(f, slot, out);
    if (IsBlank(reinterpret_cast<const char*>(out), f.length))
      Change(target, ImportChange::NotADate, out);
  }

  // Counts a change and tells the observer.
  void Change(const FieldTarget& target, ImportChange kind, const uint8_t* out) {
    ++counts_->changes[static_cast<size_t>(kind)];
    changed_ = true;
    if (observer_ == nullptr) return;
    const DbfField& f = *target.field;
    // As the table will give it back: through its code page and back, then
    // without the blanks around it. The texts reuse their room.
    std::string& stored = stored_;
    stored.assign(reinterpret_cast<const char*>(out), f.length);
    if (to_table_ != nullptr) {
      for (char& c : stored)
        c = static_cast<char>(from_table_->map[to_table_->map[static_cast<uint8_t>(c)]]);
    }
    const size_t first = stored.find_first_not_of(' ');
    const size_t last = stored.find_last_not_of(' ');
    shown_.clear();
    if (first != std::string::npos)
      platform::AppendPageUtf8(platform::AnsiCodePage(), stored.data() + first, last + 1 - first,
                               &shown_);
    GivenUtf8(&given_);
    ImportChangeEvent e;
    e.line = line_number_;
    e.field = target.number;
    e.field_name = f.name;
    e.given = given_;
    e.stored = shown_;
    e.kind = kind;
    Tell(e);
  }

  void LineChange(ImportChange kind, uint64_t dropped) {
    ++counts_->changes[static_cast<size_t>(kind)];
    changed_ = true;
    if (observer_ == nullptr) return;
    ImportChangeEvent e;
    e.line = line_number_;
    e.kind = kind;
    e.dropped = dropped;
    Tell(e);
  }

  void Tell(const ImportChangeEvent& e) {
    if (go_on_ && !observer_->OnChange(e)) go_on_ = false;
  }

  // The column as the data file has it, in UTF-8: its first 255 characters.
  void GivenUtf8(std::string* out) const {
    out->clear();
    if (encoding_ != ImportEncoding::Utf8) {
      platform::AppendPageUtf8(page_, raw_, std::min(raw_len_, kMaxColumnText), out);
      return;
    }
    size_t end = 0, chars = 0;
    while (end < raw_len_ && chars < kMaxColumnText) {
      ++end;
      while (end < raw_len_ && (static_cast<uint8_t>(raw_[end]) & 0xC0) == 0x80) ++end;
      ++chars;
    }
    out->assign(raw_, end);
  }

  ImportEncoding encoding_;
  int page_ = 0;  // the data file's page (0: UTF-8)
  ImportObserver* observer_;
  ImportCounts* counts_;
  NullFlags nulls_;  // the table's _NullFlags column, for the binary fields' bits
  std::string stored_, shown_, given_;  // the texts of the change being told
  std::string utf8_;                    // a column on its way between two kinds of page
  std::vector<FieldTarget> targets_;
  std::vector<size_t> by_name_;                        // column -> target, when the header matched
  const platform::PageTranslation* decode_ = nullptr;  // data file page -> ANSI
  const platform::PageTranslation* to_table_ = nullptr;    // ANSI -> table page
  const platform::PageTranslation* from_table_ = nullptr;  // table page -> ANSI
  int64_t line_number_ = 0;
  bool changed_ = false;
  bool go_on_ = true;
  char raw_[kRawRoom];
  size_t raw_len_ = 0, raw_total_ = 0;
  char text_[kMaxColumnText];
  size_t len_ = 0, chars_ = 0, lost_ = 0;
};

// The record bytes of every line, written to the table in large blocks. The
// result is the same file as one APPEND per line: each record is what
// gathering the filled image gives, in the file's code page, at the end of
// the table. After each block the end-of-file marker follows the last record
// (in the same write) and the header's count is rewritten, so that a crash
// loses at most the block being written.
class BlockAppender {
 public:
  BlockAppender(WorkArea& wa, const std::vector<uint8_t>& blank, ImportTurn* turn)
      : wa_(wa), t_(wa.table), turn_(turn) {
    blank_record_ = blank;
    record_length_ = t_.record_length;
    block_records_ = std::clamp<size_t>(kBlockBytes / record_length_, 1, kBlockRecords);
    block_.reserve(block_records_ * record_length_ + 1);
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

  // Appends n records (their bytes one after another) as n records begun
  // and ended would be. *taken: how many went in; false after a write error
  // (reported), which the last of them met when it ended its block.
  bool AppendRecords(const uint8_t* records, size_t n, size_t* taken) {
    *taken = 0;
    while (*taken < n) {
      const size_t k = std::min(block_records_ - pending_, n - *taken);
      block_.insert(block_.end(), records + *taken * record_length_,
                    records + (*taken + k) * record_length_);
      pending_ += k;
      *taken += k;
      if (pending_ >= block_records_ && !Flush()) return false;
    }
    return true;
  }

  // Drops the record begun last.
  void Abandon() { block_.resize(block_.size() - record_length_); }
  // Records ended and not written yet.
  size_t Pending() const { return pending_; }

  // Ends a record; writes the block when it is full. False after a write
  // error (reported).
  bool End() {
    ++pending_;
    return pending_ < block_records_ || Flush();
  }

  // The records handed over are in the file's code page already.
  void TakeTranslatedRecords(bool on) { translated_ = on; }

  bool Flush() {
    if (pending_ == 0) return true;
    const int page = TextPage(t_);
    if (!translated_)
      TranslateRecord(TranslateDirection::BeforeWrite, page, DbfRecordHook(), block_.size(),
                      record_length_, block_.data(), &t_.untranslated);
    // The last record as reading it back gives it: characters the file's
    // code page lacks come back as APPEND leaves them in the record.
    std::vector<uint8_t> last(block_.end() - record_length_, block_.end());
    TranslateRecord(TranslateDirection::AfterRead, page, DbfRecordHook(), last.size(),
                    record_length_, last.data(), &t_.untranslated);
    if (turn_ != nullptr) {
      if (!turn_->Begin()) return Drop();
      // Others may have appended since this program last looked.
      RefreshRecCount();
    }
    const uint64_t at = static_cast<uint64_t>(t_.header_length) +
                        static_cast<uint64_t>(t_.record_count) * record_length_;
    block_.push_back(Dbf().DbfEofMarker);
    uint16_t err = t_.file.WriteAt(at, block_.data(), block_.size());
    t_.state = DbfState::Grown;
    if (err != platform::kOk) {
      // Bytes of the failed block that reached the file are no records:
      // they are cut (the append lock is still held), so that the file ends
      // with the last record counted and its end marker, and a reader that
      // counts by the file size sees no torn record.
      if (t_.file.Truncate(at) == platform::kOk) {
        const uint8_t marker = Dbf().DbfEofMarker;
        t_.file.WriteAt(at, &marker, 1);
      }
      ReportError(err, "File:  " + t_.file_name + " [Replace/Append/PutDbfRecord]");
      // Whatever part of the block reached the file goes again (the append
      // lock is still held), so the table holds exactly what it counts.
      if (t_.file.Truncate(at) == platform::kOk) {
        const uint8_t marker = Dbf().DbfEofMarker;
        t_.file.WriteAt(at, &marker, 1);
      }
      if (turn_ != nullptr) turn_->End();
      return Drop();
    }
    // The records go to the disk while the import goes on, so that the
    // flush of a finished table has little left to wait for.
    const uint64_t end = at + static_cast<uint64_t>(pending_) * record_length_;
    if (unsent_ == 0) unsent_ = at;
    if (end - unsent_ >= kWriteBackBytes) {
      t_.file.StartWriteBack(unsent_, end - unsent_);
      unsent_ = end;
    }
    last_ = std::move(last);
    t_.record_count += static_cast<int32_t>(pending_);
    t_.current_record = t_.record_count;
    written_ += pending_;
    block_.clear();
    pending_ = 0;
    // The records are in the file; a count that cannot be written (reported)
    // ends the import, and the close tries the header again.
    SyncDbfCount(t_, false);
    const uint16_t count_error = Errors().ErrorCode;
    if (turn_ != nullptr) turn_->End();
    if (count_error != 0) {
      Errors().ErrorCode = count_error;
      failed_ = true;
      return false;
    }
    return true;
  }

  // A block that could not be written (reported) is not counted.
  bool Drop() {
    block_.clear();
    pending_ = 0;
    failed_ = true;
    return false;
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
      if (!failed_) Errors().ErrorCode = 0;
    }
    return static_cast<int32_t>(written_);
  }

 private:
  static constexpr size_t kBlockRecords = 4096;
  static constexpr size_t kBlockBytes = size_t{8} << 20;  // fewer records when they are wide
  static constexpr uint64_t kWriteBackBytes = uint64_t{4} << 20;

  WorkArea& wa_;
  DbfFile& t_;
  ImportTurn* turn_;
  std::vector<uint8_t> blank_record_;
  std::vector<uint8_t> block_;
  std::vector<uint8_t> last_;
  size_t record_length_ = 0;
  size_t block_records_ = 1;
  size_t pending_ = 0;
  size_t written_ = 0;
  uint64_t unsent_ = 0;  // the first record byte written and not yet sent to the disk
  bool translated_ = false;
  bool failed_ = false;
};

// The records of the data file: delimited lines or CSV records.
class RowSource {
 public:
  explicit RowSource(DelimitedLineReader& lines)
      : lines_(&lines), separator_(Importing().ImportSeparator), quote_(Importing().ImportQuote) {}
  explicit RowSource(CsvReader& csv) : csv_(&csv) {}
  // The page of the file's text: no character of it is cut in two, nor a
  // pair of a double-byte page taken apart by a separator.
  void KeepWholeCharacters(int page) {
    page_ = page;
    lead_ = platform::LeadBytesOf(page);
    if (csv_) csv_->TakePairsWhole(lead_);
    if (lines_) lines_->KeepWholeCharacters(page);
  }
  // The next record; false at the end of the file.
  bool Next() { return csv_ ? csv_->Next() : lines_->NextLine(); }
  // An empty line, which makes no record.
  bool Empty() const { return csv_ ? csv_->Empty() : lines_->Length() == 0; }
  bool Fill(RecordBuilder& builder, uint8_t* record) {
    if (csv_) {
      CsvColumns columns(*csv_, page_);
      return builder.Fill(csv_->LineNumber(), columns, 0, record);
    }
    LineColumns columns(lines_->Line(), lines_->Length(), separator_, quote_, lead_);
    return builder.Fill(lines_->LineNumber(), columns, lines_->FullLength() - lines_->Length(),
                        record);
  }
  void MatchHeader(RecordBuilder& builder) {
    if (csv_) {
      CsvColumns columns(*csv_, page_);
      builder.MatchHeader(columns);
    } else {
      LineColumns columns(lines_->Line(), lines_->Length(), separator_, quote_, lead_);
      builder.MatchHeader(columns);
    }
  }
  // Lines read so far, empty ones included.
  int64_t Lines() const { return csv_ ? csv_->LinesRead() : lines_->LineNumber(); }
  // Every record is read here, on this thread.
  void Start(const RecordBuilder&, const std::vector<uint8_t>&, bool, bool) {}
  bool RecordsTranslated() const { return false; }
  const uint8_t* UnchangedRun(size_t* n) const {
    *n = 0;
    return nullptr;
  }
  void TakeRun(size_t) {}
  bool DoubleBytePage() const { return lead_ != nullptr; }

 private:
  DelimitedLineReader* lines_ = nullptr;
  CsvReader* csv_ = nullptr;
  char separator_ = ',', quote_ = '"';
  int page_ = 0;
  const bool* lead_ = nullptr;
};

// ---------------------------------------------------------------------------
// The records of a data file read on several threads.
//
// The file is cut into chunks of whole records (SplitImportFile); worker
// threads, each with an engine of its own set up as the importing one, turn
// the records of a chunk into record bytes as the import on one thread does,
// and note every change they tell, with the record it belongs to. The
// importing thread takes the chunks in file order and hands their records
// on one at a time as a RowSource would, telling the observer and the counts
// each record's changes at that moment: whatever it does with the records
// (write them, stop at a change, fail) happens where it happens on one
// thread. A few chunks per thread are read ahead, no more.

// A change made in a chunk, told to the observer when its record is taken.
struct ChunkChange {
  uint32_t record = 0;  // in the chunk, from 0
  ImportChange kind = ImportChange::NotANumber;
  int field = 0;
  std::string_view field_name;  // the importing table's own field name
  int64_t line = 0;             // from the chunk's first line
  uint64_t dropped = 0;
  std::string given, stored;
};

struct ImportChunk {
  std::vector<uint8_t> records;   // one after another
  std::vector<uint32_t> lines;    // for each record: the chunk's lines read with it
  std::vector<uint32_t> empties;  // for each record: the empty lines just before it
  uint32_t empties_after = 0;     // after the last record
  int64_t lines_read = 0;         // the chunk's lines
  std::vector<ChunkChange> changes;
  bool marked_end = false;    // the text ended in this chunk at an end-of-file mark
  std::exception_ptr failed;  // a read error after the records above

  // Empty for the next chunk, keeping the memory of its lists: a chunk's
  // records take about a megabyte, which a fresh allocation would fault in
  // page by page (and give back) for every chunk.
  void Reuse() {
    records.clear();
    lines.clear();
    empties.clear();
    empties_after = 0;
    lines_read = 0;
    changes.clear();
    marked_end = false;
    failed = nullptr;
  }
};

// Notes the changes of the record being built into its chunk.
class ChunkRecorder : public ImportObserver {
 public:
  ImportChunk* chunk = nullptr;
  uint32_t record = 0;
  bool OnChange(const ImportChangeEvent& e) override {
    chunk->changes.push_back({record, e.kind, e.field, e.field_name, e.line, e.dropped,
                              std::string(e.given), std::string(e.stored)});
    return true;  // whether the import stops is decided when the record is taken
  }
};

// What a worker needs of the import: its settings, the builder to copy, the
// record every line starts from.
struct ChunkPlan {
  EngineSettings engine;
  char separator = ',', quote = '"';
  uint16_t buffer_size = kMinImportBufferSize;
  bool csv = false;
  const platform::File* file = nullptr;
  std::vector<uint64_t> starts;
  uint64_t end = 0;
  std::unique_ptr<RecordBuilder> builder;  // as the importing thread made it
  std::vector<uint8_t> blank;
  // The records are put into the table's code page (text_page) by the
  // workers, the ranges of `untranslated` left as they are.
  bool translate = false;
  int text_page = 0;
  const std::vector<std::pair<uint16_t, uint16_t>>* untranslated = nullptr;
};

// One worker thread's engine and builder, made and ended on that thread.
class ChunkWorker {
 public:
  explicit ChunkWorker(const ChunkPlan& plan) : plan_(plan), builder_(*plan.builder) {
    ApplyEngineSettings(plan.engine);
    SetHandleErrorsAtOnce(false);
    SetRaiseOnError(false);
    SetDelimitedFormat(plan.separator, plan.quote, plan.buffer_size);
    builder_.TellTo(&recorder_, &counts_);
  }

  void Read(size_t i, ImportChunk& chunk) {
    const uint64_t begin = plan_.starts[i];
    const bool last = i + 1 == plan_.starts.size();
    const uint64_t end = last ? plan_.end : plan_.starts[i + 1];
    recorder_.chunk = &chunk;
    if (plan_.csv) {
      CsvReader reader(*plan_.file, begin, end, last, plan_.separator);
      RowSource rows(reader);
      Records(rows, reader, end - begin, chunk);
    } else {
      DelimitedLineReader reader(*plan_.file, begin, end, last, plan_.buffer_size);
      RowSource rows(reader);
      Records(rows, reader, end - begin, chunk);
    }
  }

 private:
  void Records(RowSource& rows, const ImportBlocks& reader, uint64_t chunk_bytes,
               ImportChunk& chunk) {
    rows.KeepWholeCharacters(builder_.DataPage());
    const std::vector<uint8_t>& blank = plan_.blank;
    // Room for the records as the chunks before measured them.
    if (bytes_per_record_ > 0)
      chunk.records.reserve((chunk_bytes / bytes_per_record_ + 16) * blank.size());
    uint32_t empties = 0;
    try {
      while (rows.Next()) {
        if (rows.Empty()) {
          ++empties;
          continue;
        }
        recorder_.record = static_cast<uint32_t>(chunk.lines.size());
        const size_t at = chunk.records.size();
        chunk.records.insert(chunk.records.end(), blank.begin(), blank.end());
        rows.Fill(builder_, chunk.records.data() + at);
        chunk.lines.push_back(static_cast<uint32_t>(rows.Lines()));
        chunk.empties.push_back(empties);
        empties = 0;
      }
      chunk.marked_end = reader.EndedByMark();
    } catch (...) {
      chunk.failed = std::current_exception();
    }
    chunk.empties_after = empties;
    chunk.lines_read = rows.Lines();
    if (plan_.translate)
      TranslateRecord(TranslateDirection::BeforeWrite, plan_.text_page, DbfRecordHook(),
                      chunk.records.size(), static_cast<uint16_t>(blank.size()),
                      chunk.records.data(), plan_.untranslated);
    if (!chunk.lines.empty())
      bytes_per_record_ = std::max<uint64_t>(1, chunk_bytes / chunk.lines.size());
  }

  Engine engine_;
  EngineScope scope_{engine_};
  const ChunkPlan& plan_;
  ChunkRecorder recorder_;
  ImportCounts counts_;  // the import's counts are kept by the importing thread
  RecordBuilder builder_;
  uint64_t bytes_per_record_ = 0;  // of the text, in the last chunk read
};

// The rows of a data file for AppendRows: read here as a RowSource reads
// them, or, once Start allows it, in chunks on several threads.
class ChunkedRows {
 public:
  ChunkedRows(const platform::File& file, RowSource& whole, const ImportBlocks& reader, bool csv)
      : file_(file), whole_(whole), reader_(reader), csv_(csv) {}

  void KeepWholeCharacters(int page) { whole_.KeepWholeCharacters(page); }
  void MatchHeader(RecordBuilder& builder) { whole_.MatchHeader(builder); }

  // From the place read up to now (after the header line), the records go
  // to several threads when `may_split` (the importing side takes them in
  // blocks), more than one thread may be used, and the file is large enough
  // for several chunks.
  // `translate`: the records go to the file as they are handed over (no
  // key is made of them), so the workers put them into its code page.
  void Start(const RecordBuilder& builder, const std::vector<uint8_t>& blank, bool may_split,
             bool translate) {
    const int threads = ThreadCount();
    if (!may_split || threads <= 1) return;
    // A double-byte character outside quotes could hide a separator.
    if (csv_ && whole_.DoubleBytePage()) return;
    uint64_t size = 0;
    if (file_.Size(&size) != platform::kOk) return;
    const uint64_t begin = reader_.Offset();
    // Each record takes a byte of the file at least.
    const WorkArea* area = CurrentWorkArea();
    if (area == nullptr || static_cast<uint64_t>(area->table.record_count) + (size - begin) >=
                               static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
      return;
    const uint64_t chunk_bytes =
        Importing().ImportChunkBytes != 0 ? Importing().ImportChunkBytes : kImportChunkBytes;
    plan_.starts = SplitImportFile(file_, begin, size, csv_, Importing().ImportSeparator,
                                   static_cast<size_t>(chunk_bytes), threads);
    if (plan_.starts.size() < 2) return;
    plan_.engine = CaptureEngineSettings();
    plan_.separator = Importing().ImportSeparator;
    plan_.quote = Importing().ImportQuote;
    plan_.buffer_size = Importing().ImportBufferSize;
    plan_.csv = csv_;
    plan_.file = &file_;
    plan_.end = size;
    plan_.builder = std::make_unique<RecordBuilder>(builder);
    plan_.blank = blank;
    plan_.translate = translate;
    plan_.text_page = TextPage(area->table);
    plan_.untranslated = &area->table.untranslated;
    record_length_ = blank.size();
    line_offset_ = whole_.Lines();
    const ChunkPlan& plan = plan_;
    try {
      run_ = std::make_unique<OrderedRun<ImportChunk>>(
          threads, plan_.starts.size(), static_cast<size_t>(threads) * kChunksPerThread,
          [&plan](int) {
            auto worker = std::make_shared<ChunkWorker>(plan);
            return [worker](size_t i, ImportChunk& chunk) { worker->Read(i, chunk); };
          });
    } catch (const std::system_error&) {
      // No thread to be had: the records are read here.
    }
  }

  bool Next() {
    if (run_ == nullptr) return whole_.Next();
    while (!done_) {
      if (chunk_ == nullptr) {
        chunk_ = run_->Next();
        if (chunk_ == nullptr) break;
        next_ = 0;
        change_ = 0;
        empties_ = chunk_->lines.empty() ? chunk_->empties_after : chunk_->empties[0];
      }
      empty_ = empties_ > 0;
      if (empty_) {
        --empties_;
        return true;
      }
      if (next_ < chunk_->lines.size()) {
        record_ = next_++;
        lines_ = line_offset_ + chunk_->lines[record_];
        empties_ = next_ < chunk_->lines.size() ? chunk_->empties[next_] : chunk_->empties_after;
        return true;
      }
      // The chunk is taken whole.
      line_offset_ += chunk_->lines_read;
      lines_ = line_offset_;
      if (chunk_->failed) std::rethrow_exception(chunk_->failed);
      if (chunk_->marked_end) break;
      chunk_ = nullptr;
    }
    done_ = true;
    run_->End();
    return false;
  }

  bool Empty() const { return run_ == nullptr ? whole_.Empty() : empty_; }

  // The record taken last, its changes told and counted as the builder
  // tells and counts them.
  bool Fill(RecordBuilder& builder, uint8_t* record) {
    if (run_ == nullptr) return whole_.Fill(builder, record);
    std::memcpy(record, chunk_->records.data() + record_ * record_length_, record_length_);
    ImportObserver* observer = Importing().observer;
    ImportCounts& counts = Importing().counts;
    bool go_on = true;
    bool changed = false;
    for (; change_ < chunk_->changes.size() && chunk_->changes[change_].record == record_;
         ++change_) {
      const ChunkChange& c = chunk_->changes[change_];
      ++counts.changes[static_cast<size_t>(c.kind)];
      changed = true;
      if (observer == nullptr || !go_on) continue;
      ImportChangeEvent e;
      e.line = line_offset_ + c.line;
      e.field = c.field;
      e.field_name = c.field_name;
      e.given = c.given;
      e.stored = c.stored;
      e.kind = c.kind;
      e.dropped = c.dropped;
      go_on = observer->OnChange(e);
    }
    if (changed) ++counts.changed_records;
    return go_on;
  }

  int64_t Lines() const { return run_ == nullptr ? whole_.Lines() : lines_; }
  bool RecordsTranslated() const { return run_ != nullptr && plan_.translate; }

  // The records from the one taken last on that have no change to tell and
  // no empty line between them: their bytes, and *n of them (0 when the
  // records are read here).
  const uint8_t* UnchangedRun(size_t* n) const {
    *n = 0;
    if (run_ == nullptr || chunk_ == nullptr || empty_) return nullptr;
    const size_t records = chunk_->lines.size();
    const size_t changed =
        change_ < chunk_->changes.size() ? chunk_->changes[change_].record : records;
    size_t end = record_;
    while (end < records && end < changed && (end == record_ || chunk_->empties[end] == 0)) ++end;
    *n = end - record_;
    return chunk_->records.data() + record_ * record_length_;
  }
  // The first n of that run are taken (the first of them was already).
  void TakeRun(size_t n) {
    if (n == 0) return;
    record_ += n - 1;
    next_ = record_ + 1;
    lines_ = line_offset_ + chunk_->lines[record_];
    empties_ = next_ < chunk_->lines.size() ? chunk_->empties[next_] : chunk_->empties_after;
  }

 private:
  static constexpr size_t kChunksPerThread = 2;

  const platform::File& file_;
  RowSource& whole_;
  const ImportBlocks& reader_;
  const bool csv_;
  ChunkPlan plan_;
  std::unique_ptr<OrderedRun<ImportChunk>> run_;
  ImportChunk* chunk_ = nullptr;
  size_t record_length_ = 0;
  size_t next_ = 0;    // the chunk's next record
  size_t record_ = 0;  // the record taken last
  size_t change_ = 0;  // the chunk's first change not told
  uint32_t empties_ = 0;
  int64_t line_offset_ = 0;  // lines before the chunk
  int64_t lines_ = 0;
  bool empty_ = false;
  bool done_ = false;
};

// The import proper, from the records of the opened text (a RowSource or
// ChunkedRows).
template <typename Rows>
int32_t AppendRows(Rows& rows, ImportEncoding encoding, ImportTurn* turn) {
  Importing().last_encoding = encoding;
  WorkArea* area = CurrentWorkArea();
  const std::vector<uint8_t> blank = BlankRecord(*area);
  RecordBuilder builder(area->table, encoding);
  rows.KeepWholeCharacters(builder.DataPage());
  if (Importing().ImportHeader && rows.Next()) rows.MatchHeader(builder);
  // Records are read ahead on other threads only where they go into blocks
  // (or nowhere), and every one of them gets a record number.
  const bool in_blocks = CanWriteInBlocks(*area, turn);
  rows.Start(builder, blank, Importing().ImportCheckOnly || in_blocks,
             in_blocks && !Importing().ImportCheckOnly && !Indexed());

  int32_t count = 0;
  if (Importing().ImportCheckOnly) {
    // Every record built and checked, none stored.
    std::vector<uint8_t> record(blank.size());
    while (rows.Next()) {
      if (rows.Empty()) {
        ++Importing().counts.skipped;
        continue;
      }
      std::copy(blank.begin(), blank.end(), record.begin());
      if (!rows.Fill(builder, record.data())) {
        Importing().counts.stopped = true;
        break;
      }
      ++count;
    }
    Importing().counts.lines = rows.Lines();
    Importing().counts.records = count;
    return count;
  }

  bool have_line = false;  // a line read by the block writer and left to APPEND
  if (CanWriteInBlocks(*area, turn)) {
    // An indexed table takes the records in one turn and one write bracket:
    // the index engine collects their keys as they are made and puts them
    // into every tag at the end, so other programs read the index only with
    // every record in it. Should that fail, the records go again.
    const bool indexed = Indexed();
    WriteBracket bracket;
    RecordUndo undo;
    DbfFile& t = area->table;
    if (indexed) {
      if (turn != nullptr && !turn->Begin()) return 0;  // reported
      RefreshRecCount();
      bracket.Open();
      SaveRecordUndo(t, t.record_count + 1, 1, &undo);
      if (Errors().ErrorCode != 0 || !Hooks().IndexHooks->BulkKeysBegin()) {
        bracket.Close();
        if (turn != nullptr) turn->End();
        return 0;
      }
    }
    auto take_back = [&] {
      const uint16_t code = Errors().ErrorCode;
      const std::string message = Errors().ErrorMessage;
      UndoRecordWrite(t, undo);
      SyncDbfCount(t, false);
      Errors().ErrorCode = code;
      Errors().ErrorMessage = message;
    };
    BlockAppender out(*area, blank, indexed ? nullptr : turn);
    out.TakeTranslatedRecords(rows.RecordsTranslated());
    bool failed = false;
    int32_t kept = 0;
    try {
      while (rows.Next()) {
        if (rows.Empty()) {
          ++Importing().counts.skipped;
          continue;
        }
        if (!out.HasRoom()) {
          have_line = !indexed;
          break;
        }
        if (!indexed) {
          // Records read ahead that go in unchanged go in a run at a time.
          size_t n = 0;
          const uint8_t* run = rows.UnchangedRun(&n);
          if (n > 1) {
            size_t taken = 0;
            const bool written = out.AppendRecords(run, n, &taken);
            rows.TakeRun(taken);
            if (!written) {
              failed = true;
              break;
            }
            continue;
          }
        }
        uint8_t* record = out.Begin();
        if (!rows.Fill(builder, record)) {
          out.Abandon();
          Importing().counts.stopped = true;
          break;
        }
        if (indexed) {
          // The keys of the record as built, under the number it gets.
          std::copy(record, record + t.record_length, t.record.begin());
          t.current_record = t.record_count + static_cast<int32_t>(out.Pending()) + 1;
          if (!Hooks().IndexHooks->BulkKeysAdd()) {
            out.Abandon();
            failed = true;
            break;
          }
        }
        if (!out.End()) {
          failed = true;
          break;
        }
      }
      count = out.Finish();
      kept = count;
      if (indexed) {
        if (failed || !Hooks().IndexHooks->BulkKeysEnd(t.record_count)) {
          take_back();
          kept = 0;
        }
        bracket.Close();
        if (turn != nullptr) turn->End();
      }
    } catch (...) {
      if (indexed) {
        take_back();
        bracket.Close();
        if (turn != nullptr) turn->End();
      }
      throw;
    }
    count = kept;
    Importing().counts.lines = rows.Lines();
    Importing().counts.records = count;
    if (!have_line || failed) return count;
  }

  // One APPEND per line. With a turn, a block of lines at a time is appended
  // under it, and the count is written before the turn ends.
  // The index's write bracket is held over a batch of lines, not taken for
  // each record: other programs read the index between two batches, when
  // every record appended has its keys in every tag.
  constexpr int32_t kLinesPerTurn = 1024;
  int32_t in_turn = 0;
  int32_t in_batch = 0;
  WriteBracket batch;
  auto end_batch = [&]() {
    const uint16_t failed = Errors().ErrorCode;
    batch.Close();
    if (failed != 0) Errors().ErrorCode = failed;
    in_batch = 0;
  };
  auto end_turn = [&]() {
    end_batch();
    if (in_turn == 0) return;
    const uint16_t failed = Errors().ErrorCode;
    if (WorkArea* wa = CurrentWorkArea()) {
      // What the file holds: a record whose append failed is not counted.
      RefreshRecCount();
      SyncDbfCount(wa->table, true);
    }
    turn->End();
    if (failed != 0) Errors().ErrorCode = failed;
    in_turn = 0;
  };
  std::vector<uint8_t> record(blank.size());
  while (!Importing().counts.stopped && (have_line || rows.Next())) {
    have_line = false;
    if (rows.Empty()) {
      ++Importing().counts.skipped;
      continue;
    }
    area = CurrentWorkArea();
    if (area == nullptr) break;
    std::copy(blank.begin(), blank.end(), record.begin());
    if (!rows.Fill(builder, record.data())) {
      Importing().counts.stopped = true;
      break;
    }
    if (turn != nullptr && in_turn == 0 && !turn->Begin()) break;
    // The image shows the record as built; gathering it again keeps every
    // byte, since nothing changed in between.
    DbfFile& t = area->table;
    if (t.record.size() < record.size()) t.record.resize(record.size(), ' ');
    std::copy(record.begin(), record.end(), t.record.begin());
    ScatterRecord(t, area->image);
    if (turn != nullptr) ++in_turn;
    if (in_batch++ == 0 && Indexed()) batch.Open();
    APPEND();
    // A refused append (no lock, a write error) has been reported; it adds
    // no record, so it is not counted.
    if (Errors().ErrorCode == 0) {
      ++count;
    } else {
      ++Importing().counts.skipped;
      if (turn != nullptr) break;
    }
    if (in_turn >= kLinesPerTurn) end_turn();
    if (in_batch >= kLinesPerTurn) end_batch();
  }
  end_turn();
  Importing().counts.lines = rows.Lines();
  Importing().counts.records = count;
  return count;
}

// A regular file, read by position (its encoding is judged from all of it).
int32_t AppendFile(const std::string& name, ImportTurn* turn) {
  platform::File file;
  if (file.Open(name, platform::fmRead | platform::fmShareDenyNone) != platform::kOk) return 0;
  ImportEncoding encoding = Importing().ImportTextEncoding;
  if (encoding == ImportEncoding::Auto) encoding = DetectImportEncoding(file);
  if (Importing().ImportCsv) {
    CsvReader reader(file, Importing().ImportSeparator);
    RowSource whole(reader);
    ChunkedRows rows(file, whole, reader, true);
    return AppendRows(rows, encoding, turn);
  }
  DelimitedLineReader reader(file, Importing().ImportBufferSize);
  RowSource whole(reader);
  ChunkedRows rows(file, whole, reader, false);
  return AppendRows(rows, encoding, turn);
}

// The encoding of a pipe, judged from its first block.
ImportEncoding PipeEncoding(std::string_view head) {
  if (Importing().ImportTextEncoding != ImportEncoding::Auto) return Importing().ImportTextEncoding;
  return DetectTextEncoding(reinterpret_cast<const uint8_t*>(head.data()), head.size(),
                            head.size() < kImportReadBlock);
}

void StartCounts() {
  Importing().counts = ImportCounts();
  Importing().columns = ImportColumns::ByPosition;
  Importing().unmatched.clear();
}

}  // namespace

int32_t AppendDelimited(const std::string& file_name) {
  StartCounts();
  if (RequireTable("AppendDelimited")) return 0;
  return AppendFile(DefaultExt(file_name, "TXT"), nullptr);
}

int32_t AppendDelimited(platform::ReadStream& source, ImportTurn* turn) {
  StartCounts();
  if (RequireTable("AppendDelimited")) return 0;
  if (RefuseStaleCdx(CurrentWorkArea()->table, "AppendDelimited")) return 0;
  if (source.kind() == platform::ReadStream::Kind::Regular) return AppendFile(source.Path(), turn);
  // A pipe can be read only once: its encoding is judged from the first block.
  if (Importing().ImportCsv) {
    CsvReader reader(source, Importing().ImportSeparator);
    const ImportEncoding encoding = PipeEncoding(reader.Peek());
    RowSource rows(reader);
    return AppendRows(rows, encoding, turn);
  }
  DelimitedLineReader reader(source, Importing().ImportBufferSize);
  const ImportEncoding encoding = PipeEncoding(reader.Peek());
  RowSource rows(reader);
  return AppendRows(rows, encoding, turn);
}

}  // namespace qv

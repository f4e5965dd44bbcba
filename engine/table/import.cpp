#include "engine/table/import.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/services/numbers.h"
#include "engine/services/real48.h"
#include "engine/table/fields.h"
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
  char type;
  uint8_t length;
  uint8_t decimals;
  size_t offset;  // of the slot in the record image
};

bool AllDigits(const char* s, size_t n) {
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

void StoreColumn(const FieldTarget& f, const char* text, size_t len, uint8_t* slot) {
  switch (f.type) {
    case 'C': {
      size_t n = len < f.length ? len : f.length;
      slot[0] = static_cast<uint8_t>(n);
      std::memcpy(slot + 1, text, n);
      break;
    }
    case 'D': {
      std::string date(text, len);
      if (AllDigits(text, len)) date = DtosToDateText(date);
      if (date.size() > 10) date.resize(10);
      slot[0] = static_cast<uint8_t>(date.size());
      std::memcpy(slot + 1, date.data(), date.size());
      break;
    }
    case 'N':
    case 'F':
      if (f.decimals == 0) {
        int32_t v = TextToLong(std::string(text, len));
        uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) slot[i] = static_cast<uint8_t>(u >> (8 * i));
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

}  // namespace

int32_t AppendDelimited(const std::string& file_name) {
  if (RequireTable("AppendDelimited")) return 0;
  std::string name = DefaultExt(file_name, "TXT");
  platform::File file;
  if (file.Open(name, platform::fmRead | platform::fmShareDenyNone) != platform::kOk) return 0;

  WorkArea* area = CurrentWorkArea();
  std::vector<FieldTarget> targets;
  targets.reserve(area->table.fields.size());
  for (size_t i = 0; i < area->table.fields.size(); ++i) {
    const DbfField& f = area->table.fields[i];
    targets.push_back(
        {f.type, f.length, f.decimals, SlotOffset(area->table, static_cast<int>(i + 1))});
  }

  const char separator = ImportSeparator;
  const char quote = ImportQuote;
  DelimitedLineReader reader(file, ImportBufferSize);
  char text[kMaxColumnText];
  int32_t count = 0;
  while (reader.NextLine()) {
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
      if (f.type == 'M') continue;  // memo fields take no column
      size_t len = TakeColumn(line, n, &pos, separator, quote, text);
      StoreColumn(f, text, len, image + f.offset);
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

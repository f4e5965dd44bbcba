/*
 * Splits the bytes that ImportBlocks supplies into records, one for each successful call of Next.
 * Next looks at a byte through NextByte and takes it by advancing at_, so it can look one byte
 * ahead even across the end of a block. The kept bytes of all fields go into one buffer, and
 * EndField notes where each field ends.
 */
#include "engine/table/csv.h"

#include "engine/platform/codepage.h"
#include "engine/table/import.h"

namespace qv {

namespace {

constexpr char kQuote = '"';
constexpr int kEndOfFileMark = 0x1A;

}  // namespace

CsvReader::CsvReader(const platform::File& file, char separator, size_t block_size)
    : ImportBlocks(file, block_size), separator_(separator) {}

CsvReader::CsvReader(platform::ReadStream& stream, char separator, size_t block_size)
    : ImportBlocks(stream, block_size), separator_(separator) {}

CsvReader::CsvReader(const platform::File& file, uint64_t begin, uint64_t end, bool last,
                     char separator, size_t block_size)
    : ImportBlocks(file, begin, end, last, block_size), separator_(separator) {}

inline int CsvReader::NextByte() {
  if (at_ == end_ && !Fill()) return -1;
  // The cast keeps a byte 0xFF apart from the -1 that means the end.
  return static_cast<unsigned char>(block_[at_]);
}

void CsvReader::EndField() {
  // Ends are cumulative: the fields "ab", "" and "c" give 2, 2 and 3.
  ends_.push_back(text_.size());
  lengths_.push_back(field_length_);
  field_start_ = text_.size();
  field_length_ = 0;
}

bool CsvReader::Next() {
  text_.clear();
  ends_.clear();
  lengths_.clear();
  field_start_ = 0;
  field_length_ = 0;
  quoted_ = false;
  int c = NextByte();
  if (c < 0) return false;
  if (c == kEndOfFileMark) {
    Stop();
    return false;
  }
  // Noted before the record is read, as line breaks inside quotes advance next_line_.
  line_number_ = next_line_;

  auto put = [&](char ch) {
    // A field of 70000 bytes keeps its first 65536 but still has the length 70000.
    if (text_.size() - field_start_ < kFieldRoom) text_.push_back(ch);
    ++field_length_;
  };
  bool in_quotes = false;
  bool field_quoted = false;  // the field began with a quote
  for (;;) {
    c = NextByte();
    if (c < 0) {  // the end of the file ends the record
      lines_read_ = next_line_;
      break;
    }
    ++at_;
    const char ch = static_cast<char>(c);
    if (in_quotes) {
      if (ch == kQuote) {
        if (NextByte() == kQuote) {
          ++at_;
          put(kQuote);  // a doubled quote stands for one
        } else {
          in_quotes = false;
        }
        continue;
      }
      // Line breaks inside quotes are text; they still count as lines.
      if (ch == '\n' || (ch == '\r' && NextByte() != '\n')) ++next_line_;
      put(ch);
      continue;
    }
    if (ch == kQuote && field_length_ == 0 && !field_quoted) {
      in_quotes = field_quoted = true;
      // Lets Empty tell a line that holds only a pair of quotes from a blank one.
      if (ends_.empty()) quoted_ = true;
      continue;
    }
    if (ch == separator_) {
      EndField();
      field_quoted = false;
      continue;
    }
    if (ch == '\r' || ch == '\n') {
      if (ch == '\r' && NextByte() == '\n') ++at_;
      lines_read_ = next_line_++;
      break;
    }
    put(ch);
    if (lead_ != nullptr && lead_[static_cast<uint8_t>(ch)]) {
      // The second byte of a pair is taken here, before the separator test can see it, as it may
      // have the separator's value.
      const int trail = NextByte();
      if (trail >= platform::kLowestTrailByte) {
        ++at_;
        put(static_cast<char>(trail));
      }
    }
  }
  EndField();
  return true;
}

}  // namespace qv

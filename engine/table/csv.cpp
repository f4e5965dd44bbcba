#include "engine/table/csv.h"

#include <cstring>

#include "engine/table/import.h"

namespace qv {

namespace {

constexpr char kQuote = '"';
constexpr int kEndOfFileMark = 0x1A;

}  // namespace

CsvReader::CsvReader(const platform::File& file, char separator, size_t block_size)
    : file_(&file), name_(file.Path()), separator_(separator) {
  uint64_t size = 0;
  uint16_t err = file.Size(&size);
  if (err != platform::kOk)
    throw ImportReadError(err, "Error reading " + name_ + " [AppendDelimited]");
  size_ = size;
  if (block_size == 0) block_size = 1;
  block_.resize(static_cast<size_t>(size_ < block_size ? size_ : block_size));
  // A UTF-8 byte-order mark is no part of the first field.
  unsigned char mark[3];
  if (size_ >= 3 && file.ReadAt(0, mark, 3) == platform::kOk &&
      std::memcmp(mark, "\xEF\xBB\xBF", 3) == 0)
    pos_ = 3;
  started_ = true;
}

CsvReader::CsvReader(platform::ReadStream& stream, char separator, size_t block_size)
    : stream_(&stream), name_(stream.Path()), separator_(separator) {
  block_.resize(block_size == 0 ? 1 : block_size);
}

bool CsvReader::Fill() {
  at_ = end_ = 0;
  size_t n = 0;
  if (stream_ != nullptr) {
    if (done_) return false;
    uint16_t err = stream_->Read(block_.data(), block_.size(), &n);
    if (err != platform::kOk)
      throw ImportReadError(err, "Error reading " + name_ + " [AppendDelimited]");
    if (n == 0) {
      done_ = true;
      return false;
    }
  } else {
    if (pos_ >= size_) return false;
    const uint64_t left = size_ - pos_;
    n = static_cast<size_t>(left < block_.size() ? left : block_.size());
    uint16_t err = file_->ReadAt(pos_, block_.data(), n);
    if (err != platform::kOk)
      throw ImportReadError(err, "Error reading " + name_ + " [AppendDelimited]");
  }
  pos_ += n;
  end_ = n;
  if (!started_) {
    // The byte-order mark of a stream, in its first block.
    started_ = true;
    if (n >= 3 && std::memcmp(block_.data(), "\xEF\xBB\xBF", 3) == 0) at_ = 3;
  }
  return true;
}

std::string_view CsvReader::Peek() {
  if (!started_ && at_ == end_) Fill();
  return std::string_view(block_.data() + at_, end_ - at_);
}

inline int CsvReader::NextByte() {
  if (at_ == end_ && !Fill()) return -1;
  return static_cast<unsigned char>(block_[at_]);
}

void CsvReader::EndField() {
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
  if (c < 0 || c == kEndOfFileMark) return false;
  line_number_ = next_line_;

  auto put = [&](char ch) {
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
  }
  EndField();
  return true;
}

}  // namespace qv

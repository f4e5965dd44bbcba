#include "tools/qvdbf/output.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "engine/platform/codepage.h"
#include "engine/services/dates.h"
#include "engine/table/fieldcodec.h"
#include "tools/qvdbf/commands.h"

namespace qvdbf {

namespace {

// The terminal form of each byte of engine text, taken from ToTerminal one
// byte at a time (for the single-byte pages), so that the buffered output
// shows exactly what ToTerminal would. Built when an Output is made,
// which the commands do once the table is open.
struct TerminalBytes {
  char bytes[256][4];
  uint8_t length[256];
  bool plain[256];   // the byte stands for itself
  bool ascii_plain;  // every byte from 1 to 0x7F does
  int multibyte_page;  // a page of characters of several bytes (else 0)

  void Build() {
    const int page = qv::platform::AnsiCodePage();
    multibyte_page = qv::platform::IsMultiByteCodePage(page) ? page : 0;
    for (int b = 0; b < 256; ++b) {
      std::string u = b == 0 ? std::string(" ") : ToTerminal(std::string(1, static_cast<char>(b)));
      if (u.size() > 4) u = "?";
      std::memcpy(bytes[b], u.data(), u.size());
      length[b] = static_cast<uint8_t>(u.size());
      plain[b] = u.size() == 1 && static_cast<unsigned char>(u[0]) == b;
    }
    ascii_plain = true;
    for (int b = 1; b < 0x80; ++b) ascii_plain &= plain[b];
  }
};

TerminalBytes terminal;

}  // namespace

Output::Output(std::FILE* out) : out_(out) {
  terminal.Build();
}

Output::Output(std::string* block) : block_(block) {}

Output::~Output() {
  Finish();
}

void Output::Spill() {
  if (block_ != nullptr) {
    // A block that takes more than this buffer takes several: room for a
    // few at once, instead of copying the block at every doubling.
    if (used_ > kSize / 2 && block_->capacity() < 4 * kSize) block_->reserve(4 * kSize);
    block_->append(buf_, used_);
    used_ = 0;
    return;
  }
  if (used_ > 0 && before_write_) before_write_();
  if (used_ > 0 && !failed_ && std::fwrite(buf_, 1, used_, out_) != used_) failed_ = true;
  used_ = 0;
}

void Output::Large(const char* p, size_t n) {
  Spill();
  if (block_ != nullptr) {
    block_->append(p, n);
    return;
  }
  if (n <= kSize) {
    std::memcpy(buf_, p, n);
    used_ = n;
  } else {
    if (before_write_) before_write_();
    if (!failed_ && std::fwrite(p, 1, n, out_) != n) failed_ = true;
  }
}

bool Output::Finish() {
  Spill();
  if (block_ != nullptr) return true;
  if (!failed_ && std::fflush(out_) != 0) failed_ = true;
  if (std::ferror(out_)) failed_ = true;
  return !failed_;
}

void Output::Text(const char* ansi, size_t n) {
  if (terminal.multibyte_page != 0) {
    // Characters of one or two bytes (or UTF-8 ones), converted whole; a
    // NUL byte is part of none.
    thread_local std::string utf8;
    utf8.clear();
    qv::platform::AppendPageUtf8(terminal.multibyte_page, ansi, n, &utf8);
    for (char& c : utf8)
      if (c == '\0') c = ' ';
    Bytes(utf8.data(), utf8.size());
    return;
  }
  // At most four bytes out per byte in.
  while (n > 0) {
    if (used_ + 4 > kSize) Spill();
    size_t room = (kSize - used_) / 4;
    size_t take = n < room ? n : room;
    char* out = buf_ + used_;
    size_t i = 0;
    if (terminal.ascii_plain) {
      // Runs of ASCII without NUL bytes go over eight at a time.
      constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
      for (; i + 8 <= take; i += 8) {
        uint64_t word;
        std::memcpy(&word, ansi + i, 8);
        if ((word & kHighs) != 0 || ((word - kOnes) & ~word & kHighs) != 0) break;
        std::memcpy(out, ansi + i, 8);
        out += 8;
      }
    }
    for (; i < take; ++i) {
      const unsigned char b = static_cast<unsigned char>(ansi[i]);
      if (terminal.plain[b]) {
        *out++ = static_cast<char>(b);
      } else {
        std::memcpy(out, terminal.bytes[b], 4);
        out += terminal.length[b];
      }
    }
    used_ = static_cast<size_t>(out - buf_);
    ansi += take;
    n -= take;
  }
}

void Output::QuotedText(const char* ansi, size_t n, char quote) {
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (ansi[i] != quote) continue;
    Text(ansi + start, i + 1 - start);
    Byte(quote);
    start = i + 1;
  }
  Text(ansi + start, n - start);
}

void Output::Integer(int64_t v) {
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  (void)ec;
  Bytes(text, static_cast<size_t>(end - text));
}

void Output::Fixed(double v, int decimals) {
  // Room for the largest doubles written out in full.
  char text[400];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) {
    int n = std::snprintf(text, sizeof text, "%.*f", decimals, v);
    end = text + (n < 0 ? 0 : std::min<int>(n, sizeof text - 1));
  }
  Bytes(text, static_cast<size_t>(end - text));
}

std::string_view FieldShown(const qv::DbfFile& t, const qv::DbfField& f, const uint8_t* slot) {
  const char* stored = reinterpret_cast<const char*>(t.record.data() + f.position);
  if (f.storage != qv::FieldStorage::Text) {
    // Per thread: the workers of a parallel scan show fields at once.
    thread_local std::string text;
    text = qv::BinaryFieldText(t.null_flags, f, t.record.data());
    return text;
  }
  switch (f.type) {
    case 'C':
      return std::string_view(stored, f.length);
    case 'N':
    case 'F': {
      std::string_view s(stored, f.length);
      while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
      return s;
    }
    case 'L':
      return slot[0] != 0 ? "T" : "F";
    case 'D':
      // Other writers store an empty date as eight zeros: it shows as blank.
      if (f.length == 8 && std::memcmp(stored, "00000000", 8) == 0) {
        thread_local std::string blank;
        blank = qv::BlankDatePicture(qv::Dates().DateFormatCode);
        return blank;
      }
      return std::string_view(reinterpret_cast<const char*>(slot + 1), slot[0]);
    default:
      return std::string_view();
  }
}

}  // namespace qvdbf

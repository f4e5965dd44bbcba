/*
 * Lets a memo be read and written like a text file. The text sits in MemoPad() as lines with a
 * mark each, while the object keeps only its mode and position. Reset and Append load the memo
 * into the pad and Rewrite starts with an empty one; reads then walk the lines and writes add to
 * them. Nothing is stored until Close, which hands the pad to CloseMemo and puts the resulting
 * block in the caller's variable.
 */
#include "engine/memo/memotext.h"

#include "engine/memo/memo.h"
#include "engine/services/errors.h"
#include "engine/table/dbf.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

// Answered for a call that does not fit the mode, for a full pad, and for a failed memo operation
// that left no error code.
constexpr uint16_t kIoError = 101;

// Runs a memo operation in the work area the file was bound in.
class AreaScope {
 public:
  explicit AreaScope(uint8_t area) : saved_(Areas().CurrentArea) { Areas().CurrentArea = area; }
  ~AreaScope() { Areas().CurrentArea = saved_; }
  AreaScope(const AreaScope&) = delete;
  AreaScope& operator=(const AreaScope&) = delete;

 private:
  uint8_t saved_;
};

class MemoTextFile : public MemoText {
 public:
  MemoTextFile(uint8_t area, int32_t* block) : area_(area), block_(block) {}
  // Destroying an open object drops the pad without storing it, so written text survives only
  // through Close.
  ~MemoTextFile() override {
    if (mode_ != Mode::Closed) MemoPad().Clear();
  }

  uint16_t Reset() override {
    AreaScope scope(area_);
    mode_ = Mode::Reading;
    line_ = 0;
    column_ = 0;
    if (!GetMemo(*block_)) {
      mode_ = Mode::Closed;
      return Errors().ErrorCode != 0 ? Errors().ErrorCode : kIoError;
    }
    return 0;
  }

  uint16_t Rewrite() override {
    MemoPad().Clear();
    *block_ = 0;
    mode_ = Mode::Writing;
    after_return_ = false;
    return 0;
  }

  uint16_t Append() override {
    AreaScope scope(area_);
    if (!GetMemo(*block_)) {
      mode_ = Mode::Closed;
      return Errors().ErrorCode != 0 ? Errors().ErrorCode : kIoError;
    }
    mode_ = Mode::Writing;
    after_return_ = false;
    return 0;
  }

  uint16_t Read(char* buffer, size_t n, size_t* got) override {
    *got = 0;
    if (mode_ != Mode::Reading) return kIoError;
    while (*got < n && line_ < MemoPad().count) {
      // The position counts in the delivered text, line end included, and lasts between calls: a
      // hard line "ab" read with n = 3 gives "ab" and CR, and the next call starts with the LF.
      const std::string text = Delivered(line_);
      size_t take = std::min(n - *got, text.size() - column_);
      text.copy(buffer + *got, take, column_);
      *got += take;
      column_ += take;
      if (column_ >= text.size()) {
        ++line_;
        column_ = 0;
      }
    }
    return 0;
  }

  bool ReadLine(std::string* line) override {
    line->clear();
    if (mode_ != Mode::Reading || line_ >= MemoPad().count) return false;
    while (line_ < MemoPad().count) {
      const std::string text = Delivered(line_);
      const bool hard = MemoPad().marks[line_] == 13;
      std::string rest = text.substr(column_);
      ++line_;
      column_ = 0;
      if (hard) {
        // An earlier Read may have stopped between CR and LF; the one character left is then
        // dropped too, giving an empty line.
        rest.resize(rest.size() >= 2 ? rest.size() - 2 : 0);  // drop CR LF
        *line += rest;
        return true;
      }
      *line += rest;
    }
    // The last line may have no hard end; its text still counts as a line.
    return true;
  }

  bool Eof() override { return mode_ != Mode::Reading || line_ >= MemoPad().count; }

  uint16_t Write(const std::string& text) override {
    if (mode_ != Mode::Writing) return kIoError;
    for (char ch : text) {
      const uint8_t c = static_cast<uint8_t>(ch);
      // CR LF makes one line end. The flag outlives the call, so the pair is recognised even when
      // split over two writes.
      if (c == '\n' && after_return_) {
        after_return_ = false;
        continue;
      }
      after_return_ = false;
      if (c == 13 || c == 141 || c == '\n') {
        if (!Store(MemoPad().pending, c == 141 ? 141 : 13)) return kIoError;
        MemoPad().pending.clear();
        after_return_ = c != '\n';
        continue;
      }
      MemoPad().pending.push_back(ch);
      // The 255th character pushes out the first 254 as a line with mark 0, which reading joins to
      // the next: 300 characters give one such line and 46 pending.
      if (MemoPad().pending.size() > 254) {
        if (!Store(MemoPad().pending.substr(0, 254), 0)) return kIoError;
        MemoPad().pending.erase(0, 254);
      }
    }
    return 0;
  }

  uint16_t Close() override {
    uint16_t rc = 0;
    if (mode_ == Mode::Writing) {
      AreaScope scope(area_);
      *block_ = CloseMemo(*block_);
      if (*block_ == 0) rc = Errors().ErrorCode != 0 ? Errors().ErrorCode : kIoError;
      // This must stay inside the scope above, so that the current memo file is the one of the
      // bound area.
      if (rc == 0 && Dbf().CommitEachWrite) {
        if (MemoFile* m = CurrentMemoFile()) m->file.Flush();
      }
    }
    if (mode_ != Mode::Closed) MemoPad().Clear();
    mode_ = Mode::Closed;
    return rc;
  }

 private:
  enum class Mode { Closed, Reading, Writing };

  // A pad line as reading delivers it: a hard line (at most 253 characters)
  // with CR LF, any other without a line end, so wrapped lines join.
  static std::string Delivered(int i) {
    if (MemoPad().marks[i] != 13) return MemoPad().lines[i];
    std::string s = MemoPad().lines[i].substr(0, 253);
    s += "\r\n";
    return s;
  }

  static bool Store(const std::string& line, uint8_t mark) {
    if (MemoPad().count >= MemoPadState::kMaxLines) return false;
    MemoPad().lines[MemoPad().count] = line;
    MemoPad().marks[MemoPad().count] = mark;
    ++MemoPad().count;
    return true;
  }

  uint8_t area_;
  int32_t* block_;
  Mode mode_ = Mode::Closed;
  int line_ = 0;
  size_t column_ = 0;
  bool after_return_ = false;
};

}  // namespace

// Binds the text to the area current now, whichever is selected later. The object starts closed,
// and it keeps the pointer, so the block variable must outlive its use.
std::unique_ptr<MemoText> AssignMemo(int32_t* block) {
  if (RequireMemoFile("AssignMemo") == nullptr) return nullptr;
  return std::make_unique<MemoTextFile>(Areas().CurrentArea, block);
}

}  // namespace qv

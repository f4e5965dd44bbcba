// A dataset over records held in memory (NUM integer, NAME string of 10),
// for testing the framework on its own: it counts the records it fetches
// and places inserted records before the one the insertion started on.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "components/dataset/dataset.h"

namespace memtest {

// Keeps records in a vector and hands them to the framework as flat byte buffers. GetRecord moves
// the cursor pos_ and fills a buffer from the record there; fields are read and written in that
// buffer, and InternalPost copies it back into the vector. A record's id doubles as its bookmark,
// so a bookmark still finds its record after inserts and deletes have shifted the indexes.
// InternalOpen sets up the fields and the bookmark size before records can be fetched.
class MemDataSet : public qv::DataSet {
 public:
  struct Rec {
    int32_t id;
    int32_t num;
    std::string name;
  };
  std::vector<Rec> recs;
  int fetches = 0;
  bool read_only = false;
  int fail_deletes = 0;  // deletes that fail with "locked" before one succeeds

  explicit MemDataSet(int n = 0) {
    Name = "Mem";
    // Ids handed out here start at 1, so the id 0 of a cleared buffer matches none of them.
    for (int i = 1; i <= n; ++i) recs.push_back({next_id_++, i, "r" + std::to_string(i)});
  }
  // Closes down while this class's overrides still exist; virtual calls made from the base
  // destructor would no longer reach them.
  ~MemDataSet() override { DestroyDataSet(); }

  int Pos() const { return pos_; }
  using qv::DataSet::BookmarkSize;

  bool GetFieldData(qv::TField& f, void* dest) override {
    qv::RecordBuffer b = State() == qv::DataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (b == nullptr) return false;
    if (f.Calculated()) {
      const uint8_t* e = b + kCalc + f.Offset();
      // A calculated value is stored behind one mark byte, where 1 means null; the data starts at
      // e + 1.
      if (e[0] == 1) return false;
      if (dest) std::memcpy(dest, e + 1, static_cast<size_t>(f.DataSize()));
      return true;
    }
    // A null dest just asks whether there is a value. Stored fields answer yes, so an empty name
    // is an empty string and not null.
    if (dest == nullptr) return true;
    if (f.FieldNo() == 1) std::memcpy(dest, b + kNum, 4);
    if (f.FieldNo() == 2) std::memcpy(dest, b + kName, 11);
    return true;
  }
  void SetFieldData(qv::TField& f, const void* src) override {
    qv::RecordBuffer b = State() == qv::DataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (f.Calculated()) {
      uint8_t* e = b + kCalc + f.Offset();
      e[0] = src ? 0 : 1;
      if (src) std::memcpy(e + 1, src, static_cast<size_t>(f.DataSize()));
      return;
    }
    // Runs before the buffer is touched, so if it throws, the old value stays.
    f.Validate(src);
    if (f.FieldNo() == 1) {
      if (src)
        std::memcpy(b + kNum, src, 4);
      else
        std::memset(b + kNum, 0, 4);
    } else {
      // Clearing the 11 bytes first removes the tail of a longer old name and leaves a closing
      // zero after at most 10 characters.
      std::memset(b + kName, 0, 11);
      if (src) std::memcpy(b + kName, src, strnlen(static_cast<const char*>(src), 10));
    }
    FieldChanged(f);
  }
  bool BookmarkValid(const qv::Bookmark& b) override {
    // The size is tested first because Id reads four bytes.
    return b.size() == 4 && IndexOf(Id(b.data())) >= 0;
  }
  int CompareBookmarks(const qv::Bookmark& a, const qv::Bookmark& b) override {
    // Orders by id, which is the order of creation and not the position in recs. A bookmark of
    // another size counts as 0.
    const int x = a.size() == 4 ? Id(a.data()) : 0, y = b.size() == 4 ? Id(b.data()) : 0;
    return x < y ? -1 : x > y ? 1 : 0;
  }

 protected:
  // Byte offsets in a buffer: id 0 to 3, flag 4, number 5 to 8, name 9 to 19, calculated fields
  // from 20. The number is unaligned, hence the memcpy calls.
  static constexpr int kId = 0, kFlag = 4, kNum = 5, kName = 9, kCalc = 20;
  static int32_t Id(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  int IndexOf(int32_t id) const {
    for (size_t i = 0; i < recs.size(); ++i)
      if (recs[i].id == id) return static_cast<int>(i);
    return -1;
  }
  // Leaves the flag byte and the calculated area alone; GetRecord sets those afterwards.
  void Fill(qv::RecordBuffer b, const Rec& r) {
    std::memcpy(b + kId, &r.id, 4);
    std::memcpy(b + kNum, &r.num, 4);
    std::memset(b + kName, 0, 11);
    std::memcpy(b + kName, r.name.data(), std::min<size_t>(r.name.size(), 10));
  }

  qv::RecordBuffer AllocRecordBuffer() override {
    // The closing parentheses zero the block, so a fresh buffer has id 0 and an empty name.
    return new uint8_t[static_cast<size_t>(kCalc + CalcFieldsSize())]();
  }
  void FreeRecordBuffer(qv::RecordBuffer& b) override {
    delete[] b;
    b = nullptr;
  }
  void GetBookmarkData(qv::RecordBuffer b, void* d) override { std::memcpy(d, b + kId, 4); }
  qv::BookmarkFlag GetBookmarkFlag(qv::RecordBuffer b) override {
    return static_cast<qv::BookmarkFlag>(b[kFlag]);
  }
  void SetBookmarkData(qv::RecordBuffer b, const void* d) override { std::memcpy(b + kId, d, 4); }
  void SetBookmarkFlag(qv::RecordBuffer b, qv::BookmarkFlag f) override {
    b[kFlag] = static_cast<uint8_t>(f);
  }
  qv::GetResult GetRecord(qv::RecordBuffer b, qv::GetMode mode, bool) override {
    const int n = static_cast<int>(recs.size());
    switch (mode) {
      case qv::GetMode::gmNext:
        // Steps first and tests afterwards. At the end the cursor parks at n, so with 3 records a
        // following gmPrior goes from 3 to 2, the last one; gmPrior parks at -1 in the same way.
        if (++pos_ >= n) {
          pos_ = n;
          return qv::GetResult::grEOF;
        }
        break;
      case qv::GetMode::gmPrior:
        if (--pos_ < 0) {
          pos_ = -1;
          return qv::GetResult::grBOF;
        }
        break;
      case qv::GetMode::gmCurrent:
        if (pos_ < 0 || pos_ >= n) return qv::GetResult::grError;
        break;
    }
    // Reached on success alone, so hitting either end does not count as a fetch.
    ++fetches;
    Fill(b, recs[static_cast<size_t>(pos_)]);
    SetBookmarkFlag(b, qv::BookmarkFlag::bfCurrent);
    // Comes after Fill because calculations may read the stored fields of this buffer.
    GetCalcFields(b);
    return qv::GetResult::grOK;
  }
  uint16_t GetRecordSize() override { return kCalc; }
  void InternalAddRecord(qv::RecordBuffer, bool) override {}
  void InternalClose() override {
    // Removes just the fields that InternalOpen created itself.
    if (DefaultFields()) DestroyFields();
    open_ = false;
  }
  void InternalDelete() override {
    // Throws before the erase, so a failed delete leaves the records as they were.
    if (fail_deletes > 0) {
      --fail_deletes;
      throw qv::DatabaseError("locked");
    }
    // pos_ keeps its value and now points at the record that followed, or at the end if there was
    // none.
    recs.erase(recs.begin() + pos_);
  }
  // One before the first record, so that the next gmNext lands on index 0.
  void InternalFirst() override { pos_ = -1; }
  void InternalGotoBookmark(const void* bm) override {
    const int i = IndexOf(Id(static_cast<const uint8_t*>(bm)));
    if (i < 0) throw qv::DatabaseError("no such record");
    pos_ = i;
  }
  void InternalInitFieldDefs() override {
    GetFieldDefs().Clear();
    GetFieldDefs().Add("NUM", qv::TFieldType::ftInteger);
    GetFieldDefs().Add("NAME", qv::TFieldType::ftString, 10);
  }
  void InternalInitRecord(qv::RecordBuffer b) override {
    std::memset(b, 0, static_cast<size_t>(kCalc));
  }
  void InternalLast() override { pos_ = static_cast<int>(recs.size()); }
  void InternalOpen() override {
    // Definitions come first, since fields are created from them and then bound.
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    BookmarkSize = 4;
    open_ = true;
    pos_ = -1;
  }
  void InternalPost() override {
    qv::RecordBuffer b = ActiveBuffer();
    Rec r{0, 0, ""};
    std::memcpy(&r.num, b + kNum, 4);
    r.name = std::string(reinterpret_cast<const char*>(b + kName),
                         strnlen(reinterpret_cast<const char*>(b + kName), 10));
    // An edited record keeps its id, so bookmarks to it stay valid.
    if (State() == qv::DataSetState::dsEdit) {
      r.id = recs[static_cast<size_t>(pos_)].id;
      recs[static_cast<size_t>(pos_)] = r;
      return;
    }
    r.id = next_id_++;
    int at = static_cast<int>(recs.size());
    // The buffer's id names the record the insertion started on. The new record takes that index
    // and pushes the other down; if the id is not found, it goes to the end.
    if (GetBookmarkFlag(b) == qv::BookmarkFlag::bfInserted) {
      const int i = IndexOf(Id(b + kId));
      if (i >= 0) at = i;
    } else if (GetBookmarkFlag(b) == qv::BookmarkFlag::bfBOF) {
      at = 0;
    }
    recs.insert(recs.begin() + at, r);
    pos_ = at;
  }
  void InternalSetToRecord(qv::RecordBuffer b) override {
    const int i = IndexOf(Id(b + kId));
    if (i >= 0) pos_ = i;
  }
  bool IsCursorOpen() override { return open_; }
  bool GetCanModify() override { return !read_only; }
  int GetRecordCount() override { return static_cast<int>(recs.size()); }
  int GetRecNo() override {
    qv::RecordBuffer b = ActiveBuffer();
    // Numbers count from 1. IndexOf gives -1 for an unknown id, which turns into 0.
    return b == nullptr ? 0 : IndexOf(Id(b + kId)) + 1;
  }
  void SetRecNoImpl(int n) override {
    // Numbers outside 1 to the record count are ignored and the cursor stays.
    if (n < 1 || n > static_cast<int>(recs.size())) return;
    qv::Bookmark b(4);
    std::memcpy(b.data(), &recs[static_cast<size_t>(n - 1)].id, 4);
    GotoBookmark(b);
  }

 private:
  bool open_ = false;
  int pos_ = -1;
  int32_t next_id_ = 1;
};

}  // namespace memtest

// Table files built byte by byte, apart from the engine: the fixtures of the
// tests that need a table as another program left it, or damaged on purpose
// (build the bytes, change some, write them).
//
//   qvtest::TableBuilder({{"NAME", 'C', 8}, {"QTY", 'N', 4}})
//       .Row({"Ann", "12"})
//       .Row({"Bob", "3"}, /*deleted=*/true)
//       .Write("t.dbf");
//
// By default a dBASE III table (version 0x03) without a language byte, last
// updated 5 January 2024, with the end-of-file marker after the records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/services/coding.h"
#include "tests/support/qvtest.h"

namespace qvtest {

// A field of a built table; Visual FoxPro's flag byte and autoincrement
// value and step, dBASE 7's next autoincrement value.
struct FieldSpec {
  std::string name;
  char type;
  uint8_t length;
  uint8_t decimals = 0;
  uint8_t flags = 0;
  int32_t next = 0;
  uint8_t step = 0;
};

// The header layouts: dBASE II (8 bytes, 32 slots of 16 bytes, the
// terminator at 520), the ordinary one (32-byte descriptors), dBASE 7 (a
// block of 36 bytes after the prolog, then 48-byte descriptors) and Visual
// FoxPro (the ordinary one with each field's record offset, flags and
// autoincrement in its descriptor, and 263 bytes of backlink after the
// terminator).
enum class TableLayout { kDbase2, kOrdinary, kDbase7, kVisualFoxPro };

// A record's text without the deletion flag, from one value per field: C, D
// and L values left-aligned, numbers right-aligned, each cut or padded to
// its width.
inline std::string RecordText(const std::vector<FieldSpec>& fields,
                              const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string v = i < values.size() ? values[i] : std::string();
    const size_t w = fields[i].length;
    if (v.size() > w) v.resize(w);
    if (fields[i].type == 'N' || fields[i].type == 'F')
      out += std::string(w - v.size(), ' ') + v;
    else
      out += v + std::string(w - v.size(), ' ');
  }
  return out;
}

class TableBuilder {
 public:
  explicit TableBuilder(std::vector<FieldSpec> fields) : fields_(std::move(fields)) {}

  // The layout; its usual version byte (0x02, 0x03, 0x04) unless Version
  // says another.
  TableBuilder& Layout(TableLayout layout) {
    layout_ = layout;
    return *this;
  }
  TableBuilder& Version(uint8_t version) {
    version_ = version;
    return *this;
  }
  TableBuilder& Updated(int year, int month, int day) {
    year_ = year;
    month_ = month;
    day_ = day;
    return *this;
  }
  // The language byte (byte 29 of the ordinary and dBASE 7 layouts).
  TableBuilder& Language(uint8_t language) {
    language_ = language;
    return *this;
  }
  // Byte 28: the production index flag, Visual FoxPro's table flags.
  TableBuilder& Flags(uint8_t flags) {
    flags_ = flags;
    return *this;
  }
  // Without the end-of-file marker after the records.
  TableBuilder& NoEndMarker() {
    end_marker_ = false;
    return *this;
  }
  // Bytes of records as stored, the deletion flag first; several records may
  // come at once. The header counts the whole records among all the bytes.
  TableBuilder& Stored(const std::string& bytes) {
    records_ += bytes;
    return *this;
  }
  // A list of texts is Records' (as a string it would be two iterators).
  TableBuilder& Stored(std::initializer_list<const char*>) = delete;
  // Records as stored, one each.
  TableBuilder& Records(const std::vector<std::string>& records) {
    for (const std::string& r : records) records_ += r;
    return *this;
  }
  // One record from its values (see RecordText).
  TableBuilder& Row(const std::vector<std::string>& values, bool deleted = false) {
    records_ += (deleted ? "*" : " ") + RecordText(fields_, values);
    return *this;
  }

  size_t RecordLength() const {
    size_t n = 1;
    for (const FieldSpec& f : fields_) n += f.length;
    return n;
  }
  size_t HeaderLength() const {
    switch (layout_) {
      case TableLayout::kDbase2:
        return 521;
      case TableLayout::kOrdinary:
        return 32 + 32 * fields_.size() + 1;
      case TableLayout::kDbase7:
        return 68 + 48 * fields_.size() + 1;
      case TableLayout::kVisualFoxPro:
        return 32 + 32 * fields_.size() + 1 + 263;
    }
    return 0;
  }

  std::vector<uint8_t> Bytes() const {
    const size_t header_length = HeaderLength();
    const size_t record_length = RecordLength();
    const size_t count = records_.size() / record_length;
    std::vector<uint8_t> b(header_length, 0);
    if (layout_ == TableLayout::kDbase2) {
      b[0] = version_ != 0 ? version_ : 0x02;
      qv::EncodeFixed16(b.data() + 1, static_cast<uint16_t>(count));
      b[3] = static_cast<uint8_t>(month_);
      b[4] = static_cast<uint8_t>(day_);
      b[5] = static_cast<uint8_t>(year_ - 1900);
      qv::EncodeFixed16(b.data() + 6, static_cast<uint16_t>(record_length));
      for (size_t i = 0; i < fields_.size(); ++i) {
        uint8_t* s = b.data() + 8 + 16 * i;
        PutName(s, 11, fields_[i].name);
        s[11] = static_cast<uint8_t>(fields_[i].type);
        s[12] = fields_[i].length;
        s[13] = 0xEE;  // no reader interprets it
        s[15] = fields_[i].decimals;
      }
      b[8 + 16 * fields_.size()] = 0x0D;
    } else {
      const bool d7 = layout_ == TableLayout::kDbase7;
      const bool vfp = layout_ == TableLayout::kVisualFoxPro;
      b[0] = version_ != 0 ? version_ : d7 ? 0x04 : vfp ? 0x30 : 0x03;
      b[1] = static_cast<uint8_t>(year_ - 1900);
      b[2] = static_cast<uint8_t>(month_);
      b[3] = static_cast<uint8_t>(day_);
      qv::EncodeFixed32(b.data() + 4, static_cast<uint32_t>(count));
      qv::EncodeFixed16(b.data() + 8, static_cast<uint16_t>(header_length));
      qv::EncodeFixed16(b.data() + 10, static_cast<uint16_t>(record_length));
      b[28] = flags_;
      b[29] = language_;
      // The block after a dBASE 7 prolog is skipped by every reader: it holds
      // terminators here, so that one that reads it as descriptors stops.
      if (d7) std::fill(b.begin() + 32, b.begin() + 68, 0x0D);
      const size_t first = d7 ? 68 : 32;
      const size_t slot = d7 ? 48 : 32;
      uint32_t offset = 1;
      for (size_t i = 0; i < fields_.size(); ++i) {
        const FieldSpec& f = fields_[i];
        uint8_t* d = b.data() + first + slot * i;
        PutName(d, d7 ? 32 : 11, f.name);
        const size_t at = d7 ? 32 : 11;
        d[at] = static_cast<uint8_t>(f.type);
        d[at + (d7 ? 1 : 5)] = f.length;
        d[at + (d7 ? 2 : 6)] = f.decimals;
        if (d7) qv::EncodeFixed32(d + 40, static_cast<uint32_t>(f.next));
        if (vfp) {
          qv::EncodeFixed32(d + 12, offset);
          d[18] = f.flags;
          qv::EncodeFixed32(d + 19, static_cast<uint32_t>(f.next));
          d[23] = f.step;
        }
        offset += f.length;
      }
      b[first + slot * fields_.size()] = 0x0D;  // the backlink follows in Visual FoxPro
    }
    b[header_length - 1] = layout_ == TableLayout::kVisualFoxPro ? 0 : 0x0D;
    b.insert(b.end(), records_.begin(), records_.end());
    if (end_marker_) b.push_back(0x1A);
    return b;
  }

  void Write(const std::string& path) const { WriteBytes(path, Bytes()); }

 private:
  // A name in its area, NUL-padded: at most one byte less than the area.
  static void PutName(uint8_t* area, size_t size, const std::string& name) {
    std::memcpy(area, name.data(), std::min(name.size(), size - 1));
  }

  std::vector<FieldSpec> fields_;
  TableLayout layout_ = TableLayout::kOrdinary;
  uint8_t version_ = 0;  // 0: the layout's own
  int year_ = 2024;
  int month_ = 1;
  int day_ = 5;
  uint8_t language_ = 0;
  uint8_t flags_ = 0;
  bool end_marker_ = true;
  std::string records_;
};

}  // namespace qvtest

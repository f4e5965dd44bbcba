// The bytes of a multi-tag index file (MDX): the 2048-byte header with its
// tag table and name tree, the anchor node of each tag, the 1024-byte B-tree
// nodes, and the key encodings with their tag order. Everything is little
// endian; the file is addressed in 512-byte blocks and grows in 1024-byte
// units. doc/mdx_format.md describes the same layout for readers.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/services/coding.h"

namespace qv {

constexpr uint32_t kMdxBlockSize = 512;
constexpr uint32_t kMdxNodeSize = 1024;
constexpr uint32_t kMdxHeaderSize = 2048;
constexpr uint32_t kMdxAnchorUsed = 983;  // bytes of an anchor node read and rewritten
constexpr uint32_t kMdxMinFileSize = 3072;
constexpr int kMdxMaxTags = 47;
constexpr int kMdxTagEntries = 48;
constexpr int kMdxMaxKeyLength = 100;
constexpr size_t kMdxMaxExprText = 220;
constexpr uint32_t kMdxNodeEntryRoom = 1012;  // bytes of entries per node

// Header offsets.
enum : uint32_t {
  kHdrVersion = 0,
  kHdrYear = 1,
  kHdrMonth = 2,
  kHdrDay = 3,
  kHdrTableName = 4,
  kHdrBlocksPerNode = 20,
  kHdrNodeSize = 22,
  kHdrOne = 24,
  kHdrEntryCount = 25,
  kHdrEntryLength = 26,
  kHdrTagsInUse = 28,
  kHdrBlockHint = 32,
  kHdrYear2 = 44,
  kHdrMonth2 = 45,
  kHdrDay2 = 46,
  kHdrTagTable = 512,
  kTagEntrySize = 32,
};

// Tag table entry offsets (relative to the entry).
enum : uint32_t {
  kTagAnchorBlock = 0,
  kTagName = 4,  // 11 bytes, zero-terminated upper-case name
  kTagLower = 16,
  kTagHigher = 17,
  kTagParent = 18,
  kTagTwo = 19,
  kTagKeyType = 20,
};

// Anchor node offsets.
enum : uint32_t {
  kAncRoot = 0,
  kAncOptions = 8,
  kAncKeyType = 9,
  kAncKeyLength = 12,
  kAncMaxKeys = 14,
  kAncSecondaryType = 16,
  kAncEntryLength = 18,
  kAncUnique = 23,
  kAncKeyExpr = 24,  // 221 bytes
  kAncHasFor = 245,
  kAncHasKeys = 246,
  kAncForExpr = 762,  // 221 bytes
};

// Anchor option bits.
enum : uint8_t {
  kOptAlways = 0x10,
  kOptDescending = 0x08,
  kOptUnique = 0x40,
};

using MdxHeaderImage = std::array<uint8_t, kMdxHeaderSize>;
using AnchorImage = std::array<uint8_t, kMdxNodeSize>;
using NodeImage = std::array<uint8_t, kMdxNodeSize>;

// ---------------------------------------------------------------------------
// Header and tag table.

// A fresh header: version 2, the date twice, the table's name (without
// directory and extension, cut to 15), the fixed geometry, no tags.
void InitMdxHeader(MdxHeaderImage& h, const std::string& table_base_name, int year, int month,
                   int day);

inline uint8_t* TagEntryAt(MdxHeaderImage& h, int n) {
  return h.data() + kHdrTagTable + kTagEntrySize * static_cast<uint32_t>(n);
}
inline const uint8_t* TagEntryAt(const MdxHeaderImage& h, int n) {
  return h.data() + kHdrTagTable + kTagEntrySize * static_cast<uint32_t>(n);
}
inline int TagCount(const MdxHeaderImage& h) {
  return h[kHdrTagsInUse];
}
inline uint32_t TagAnchorBlock(const MdxHeaderImage& h, int n) {
  return DecodeFixed32(TagEntryAt(h, n) + kTagAnchorBlock);
}
// The name of tag entry n (up to 10 characters).
std::string TagEntryName(const MdxHeaderImage& h, int n);

// Enters a tag into the table: an entry of the same name (compared whole,
// without regard to case) is replaced by the last entry first; then the new
// entry is appended and the name tree rebuilt. False when the table is full.
bool EnterTag(MdxHeaderImage& h, const std::string& name, uint32_t anchor_block, char key_type);

// Rebuilds the lower, higher and parent links of the tag table from scratch.
void RebuildNameTree(MdxHeaderImage& h);

// ---------------------------------------------------------------------------
// Anchor node.

struct TagGeometry {
  int key_length = 0;    // k
  int entry_length = 0;  // e
  int max_keys = 0;      // m = 1012 div e
};

// Entry length and keys per node of a key type and length.
TagGeometry GeometryOf(char key_type, int key_length);

// Zero-terminated text of at most 220 characters at an anchor offset.
std::string AnchorText(const uint8_t* anchor, uint32_t offset);
void SetAnchorText(uint8_t* anchor, uint32_t offset, const std::string& text);

// ---------------------------------------------------------------------------
// Nodes. A node is a count, four reserved bytes, `count` entries of e bytes
// (4-byte pointer, key, padding) and a trailing pointer after the last one.

class NodeView {
 public:
  NodeView(uint8_t* bytes, int entry_length) : b_(bytes), e_(entry_length) {}

  int Count() const { return DecodeFixed16(b_); }
  void SetCount(int n) { EncodeFixed16(b_, static_cast<uint16_t>(n)); }
  uint8_t* Entry(int i) const { return b_ + 8 + static_cast<size_t>(i) * e_; }
  uint8_t* Key(int i) const { return Entry(i) + 4; }
  uint32_t Pointer(int i) const { return DecodeFixed32(Entry(i)); }
  void SetPointer(int i, uint32_t p) { EncodeFixed32(Entry(i), p); }
  uint32_t Trailing() const { return Pointer(Count()); }
  void SetTrailing(uint32_t p) { SetPointer(Count(), p); }
  bool IsLeaf() const { return Trailing() == 0; }
  // Whether the count leaves room for the trailing pointer inside the node.
  bool CountFits(int max_keys) const {
    const int n = Count();
    return n >= 0 && n <= max_keys && 8 + static_cast<size_t>(n) * e_ + 4 <= kMdxNodeSize;
  }
  // Appends an entry (pointer, k key bytes) behind the last one; the trailing
  // pointer is overwritten and must be set again by the caller.
  void Append(uint32_t pointer, const uint8_t* key, int k);
  // Inserts an entry at i, moving the later entries and the trailing pointer.
  void InsertAt(int i, uint32_t pointer, const uint8_t* key, int k);
  // Removes entry i, moving the later entries and the trailing pointer.
  void RemoveAt(int i);

 private:
  uint8_t* b_;
  int e_;
};

// ---------------------------------------------------------------------------
// Keys and tag order.

constexpr int kNumericKeyLength = 12;
constexpr int kDateKeyLength = 8;

// The NumericKey of a number written as text, encoded with `dec` (the
// decimal count of the key expression's result).
void EncodeNumericKeyText(const char* text, int dec, uint8_t out[kNumericKeyLength]);
// The NumericKey of a number: written with exactly `dec` digits after the
// point, then encoded.
void EncodeNumericKey(double value, int dec, uint8_t out[kNumericKeyLength]);
int CompareNumericKeys(const uint8_t* a, const uint8_t* b);

// The tag order of two keys of one type (ascending).
int CompareCharKeys(const uint8_t* a, const uint8_t* b, int k);
int CompareDateKeys(const uint8_t* a, const uint8_t* b);

// A tag's order, descending reversed.
struct KeyOrder {
  char type = 'C';  // C, D or N
  bool descending = false;
  int length = 0;

  int Compare(const uint8_t* a, const uint8_t* b) const {
    int c;
    if (type == 'C') {
      c = CompareCharKeys(a, b, length);
    } else if (type == 'D') {
      c = CompareDateKeys(a, b);
    } else {
      c = CompareNumericKeys(a, b);
    }
    return descending ? -c : c;
  }
};

}  // namespace qv

/*
 * Builds and edits the byte images of a multi-tag index in memory: header and tag table, anchor
 * texts, node entries and keys. The functions do no file access and work on buffers the caller
 * owns, mostly without checking that the buffers have room. A tag is entered in the table first,
 * and its name tree is then recomputed from the table. Numeric keys are packed so that sign,
 * exponent and digits can be compared in turn, which is why the encoder and the comparison must
 * change together.
 */
#include "engine/index/mdx_format.h"

#include <charconv>
#include <cmath>

#include "engine/services/text.h"

namespace qv {

void InitMdxHeader(MdxHeaderImage& h, const std::string& table_base_name, int year, int month,
                   int day) {
  h.fill(0);
  h[kHdrVersion] = 2;
  h[kHdrYear] = h[kHdrYear2] = static_cast<uint8_t>(year % 100);
  h[kHdrMonth] = h[kHdrMonth2] = static_cast<uint8_t>(month);
  h[kHdrDay] = h[kHdrDay2] = static_cast<uint8_t>(day);
  // The cut to 15 leaves the byte before kHdrBlocksPerNode zero, so the name stays terminated.
  const size_t n = std::min<size_t>(table_base_name.size(), 15);
  std::memcpy(h.data() + kHdrTableName, table_base_name.data(), n);
  EncodeFixed16(h.data() + kHdrBlocksPerNode, 2);
  EncodeFixed16(h.data() + kHdrNodeSize, static_cast<uint16_t>(kMdxNodeSize));
  h[kHdrOne] = 1;
  h[kHdrEntryCount] = kMdxTagEntries;
  h[kHdrEntryLength] = kTagEntrySize;
}

std::string TagEntryName(const MdxHeaderImage& h, int n) {
  const uint8_t* name = TagEntryAt(h, n) + kTagName;
  size_t len = 0;
  while (len < 10 && name[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(name), len);
}

// Inserts the tags in table order into an unbalanced binary tree rooted at entry 1. Names B, A, C
// in entries 1 to 3 give entry 1 lower 2 and higher 3. Link 0 means none, which works because
// entry 0 is never a child; its own higher link leads to the root.
void RebuildNameTree(MdxHeaderImage& h) {
  const int n = std::min(TagCount(h), kMdxMaxTags);
  uint8_t lower[kMdxTagEntries] = {};
  uint8_t higher[kMdxTagEntries] = {};
  uint8_t parent[kMdxTagEntries] = {};
  if (n >= 1) higher[0] = 1;
  for (int t = 2; t <= n; ++t) {
    int cur = 1;
    for (;;) {
      const bool below =
          std::memcmp(TagEntryAt(h, t) + kTagName, TagEntryAt(h, cur) + kTagName, 11) < 0;
      uint8_t& link = below ? lower[cur] : higher[cur];
      if (link == 0) {
        link = static_cast<uint8_t>(t);
        parent[t] = static_cast<uint8_t>(cur);
        break;
      }
      cur = link;
    }
  }
  for (int t = 0; t <= n; ++t) {
    uint8_t* e = TagEntryAt(h, t);
    e[kTagLower] = lower[t];
    e[kTagHigher] = higher[t];
    e[kTagParent] = parent[t];
  }
}

bool EnterTag(MdxHeaderImage& h, const std::string& name, uint32_t anchor_block, char key_type) {
  // Names that agree in their first ten characters count as the same tag.
  const std::string upper = AnsiUpper(name.substr(0, 10));
  int count = TagCount(h);
  for (int t = 1; t <= count; ++t) {
    if (AnsiUpper(TagEntryName(h, t)) == upper) {
      // The last tag takes over the freed number, so tag numbers can change here. The freed place
      // also lets a full table accept a replacement.
      if (t != count) std::memcpy(TagEntryAt(h, t), TagEntryAt(h, count), kTagEntrySize);
      std::memset(TagEntryAt(h, count), 0, kTagEntrySize);
      --count;
      break;
    }
  }
  if (count >= kMdxMaxTags) return false;
  ++count;
  h[kHdrTagsInUse] = static_cast<uint8_t>(count);
  uint8_t* e = TagEntryAt(h, count);
  std::memset(e, 0, kTagEntrySize);
  EncodeFixed32(e + kTagAnchorBlock, anchor_block);
  std::memcpy(e + kTagName, upper.data(), upper.size());
  e[kTagTwo] = 2;
  e[kTagKeyType] = static_cast<uint8_t>(key_type);
  RebuildNameTree(h);
  return true;
}

TagGeometry GeometryOf(char key_type, int key_length) {
  TagGeometry g;
  g.key_length = key_length;
  const int pad = (4 - key_length % 4) % 4;
  // Entries are padded to a multiple of 4, and N and F keys take 4 bytes more. A C key of 10 gives
  // 4 + 10 + 2 = 16 and 63 keys per node; an N key of 12 gives 20 and 50.
  g.entry_length =
      (key_type == 'N' || key_type == 'F') ? 8 + key_length + pad : 4 + key_length + pad;
  g.max_keys = g.entry_length > 0 ? static_cast<int>(kMdxNodeEntryRoom) / g.entry_length : 0;
  return g;
}

std::string AnchorText(const uint8_t* anchor, uint32_t offset) {
  const uint8_t* p = anchor + offset;
  size_t len = 0;
  while (len < kMdxMaxExprText && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

void SetAnchorText(uint8_t* anchor, uint32_t offset, const std::string& text) {
  // Clearing all 221 bytes removes the rest of a longer earlier text and keeps the terminator.
  std::memset(anchor + offset, 0, kMdxMaxExprText + 1);
  std::memcpy(anchor + offset, text.data(), std::min(text.size(), kMdxMaxExprText));
}

void NodeView::Append(uint32_t pointer, const uint8_t* key, int k) {
  const int n = Count();
  uint8_t* e = Entry(n);
  std::memset(e, 0, static_cast<size_t>(e_));
  EncodeFixed32(e, pointer);
  std::memcpy(e + 4, key, static_cast<size_t>(k));
  SetCount(n + 1);
}

// With i equal to the count only the trailing pointer moves, so it survives, unlike in Append. The
// caller must make sure the node has room.
void NodeView::InsertAt(int i, uint32_t pointer, const uint8_t* key, int k) {
  const int n = Count();
  // Entries i..n-1 and the trailing pointer move one entry to the right.
  std::memmove(Entry(i + 1), Entry(i), static_cast<size_t>(n - i) * e_ + 4);
  uint8_t* e = Entry(i);
  EncodeFixed32(e, pointer);
  std::memcpy(e + 4, key, static_cast<size_t>(k));
  SetCount(n + 1);
}

void NodeView::RemoveAt(int i) {
  const int n = Count();
  // Removing the last entry moves just 4 bytes: the trailing pointer lands where the removed
  // entry's pointer was.
  std::memmove(Entry(i), Entry(i + 1), static_cast<size_t>(n - 1 - i) * e_ + 4);
  SetCount(n - 1);
}

// ---------------------------------------------------------------------------

void EncodeNumericKeyText(const char* text, int dec, uint8_t out[kNumericKeyLength]) {
  std::memset(out, 0, kNumericKeyLength);
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p == '+') {
    ++p;
  } else if (*p == '-') {
    out[1] |= 0x80;
    ++p;
  }
  while (*p == ' ' || *p == '0') ++p;
  out[0] = 0x34;
  bool point = false;
  if (*p == '.') {
    point = true;
    ++p;
    int zeros = 0;
    while (*p == '0') {
      ++zeros;
      ++p;
    }
    // Zeros right after the point lower the exponent only if a nonzero digit follows: "0.005"
    // gives 0x32.
    if (*p >= '1' && *p <= '9') out[0] = static_cast<uint8_t>(out[0] - zeros);
  }
  int stored = 0;
  int trailing = 0;
  for (; *p != 0; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      if (stored == 20) {
        // Digits beyond the twenty kept still count for the size of the
        // number (1E20 is no 1E19), not for its digits.
        if (point) break;
        out[0] = static_cast<uint8_t>(out[0] + 1);
        continue;
      }
      trailing = c == '0' ? trailing + 1 : 0;
      const uint8_t digit = static_cast<uint8_t>(c - '0');
      uint8_t& byte = out[2 + stored / 2];
      byte = static_cast<uint8_t>(byte | (stored % 2 == 0 ? digit << 4 : digit));
      ++stored;
      if (!point) out[0] = static_cast<uint8_t>(out[0] + 1);
    } else if (c == '.' && !point) {
      point = true;
    } else {
      // Any other character ends the number, so "1E5" is keyed as 1 and text without digits as
      // zero.
      break;
    }
  }
  out[1] |= 0x01;
  int minimum = 10;
  // With dec 2, "1.50" has one trailing zero and keeps 3 digits, while "1.00" has two, so its
  // single digit is raised to the minimum of 10.
  if (point && dec > trailing) {
    minimum = 0;
    trailing = 0;  // the zeros the decimals ask for are significant
  }
  int d = stored - trailing;
  if (d != 0 && d < minimum) d = minimum;
  if (d > 20) d = 20;
  if (d == 0) {
    // Zero drops its sign, so "-0" and "0" compare equal.
    out[1] &= 0x7F;
  } else {
    out[1] = static_cast<uint8_t>((out[1] & 0x83) | (d << 2));
  }
}

void EncodeNumericKey(double value, int dec, uint8_t out[kNumericKeyLength]) {
  // Wide enough for every double in fixed notation (309 digits) and the
  // decimals a numeric expression can have.
  char buf[400];
  if (dec < 0) dec = 0;
  if (dec > 30) dec = 30;
  if (!std::isfinite(value)) value = 0;
  auto r = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::fixed, dec);
  *r.ptr = 0;
  EncodeNumericKeyText(buf, dec, out);
}

int CompareNumericKeys(const uint8_t* a, const uint8_t* b) {
  const bool neg_a = (a[1] & 0x80) != 0;
  const bool neg_b = (b[1] & 0x80) != 0;
  if (neg_a != neg_b) return neg_a ? -1 : 1;
  const int da = (a[1] >> 2) & 0x1F;
  const int db = (b[1] >> 2) & 0x1F;
  // A zero key still carries 0x34 in byte 0; counting it as 0 places it below small positive
  // numbers such as 0.005.
  const int ea = da != 0 ? a[0] : 0;
  const int eb = db != 0 ? b[0] : 0;
  if (ea != eb) {
    const int c = ea > eb ? 1 : -1;
    return neg_a ? -c : c;
  }
  // Unused digits are zero, so comparing up to the longer count is sound even where equal values
  // store different counts.
  const size_t n = static_cast<size_t>((std::max(da, db) + 1) / 2);
  int c = std::memcmp(a + 2, b + 2, std::min<size_t>(n, 10));
  c = c < 0 ? -1 : (c > 0 ? 1 : 0);
  return neg_a ? -c : c;
}

int CompareCharKeys(const uint8_t* a, const uint8_t* b, int k) {
  return std::memcmp(a, b, static_cast<size_t>(k));
}

// Date keys are doubles, whose little-endian bytes would not sort correctly with memcmp.
int CompareDateKeys(const uint8_t* a, const uint8_t* b) {
  double x;
  double y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace qv

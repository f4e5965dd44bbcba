// Translation between the ANSI and the OEM code page, built from the pages'
// Unicode tables whenever a page is chosen, and the ANSI page's case mapping.
#include "engine/platform/codepage.h"

#include <array>
#include <cstdint>
#include <memory>

#include "engine/platform/codepage_data.h"

namespace qv::platform {

namespace {

// One supported page. The tables are indexed by byte value; OEM entries hold null for the last
// three, so case mapping and the letter test must go through g_ansi.
struct Page {
  int number;
  const uint16_t* unicode;
  const char* base;
  const uint8_t* upper;  // ANSI pages only
  const uint8_t* lower;
  const uint8_t* alpha;
};

// The first entry of each list is the default that Build falls back on, so the order matters.
const Page kAnsiPages[] = {
    {1252, cpdata::kAnsi1252Unicode, cpdata::kAnsi1252Base, cpdata::kAnsi1252Upper,
     cpdata::kAnsi1252Lower, cpdata::kAnsi1252Alpha},
    {1251, cpdata::kAnsi1251Unicode, cpdata::kAnsi1251Base, cpdata::kAnsi1251Upper,
     cpdata::kAnsi1251Lower, cpdata::kAnsi1251Alpha},
};
const Page kOemPages[] = {
    {437, cpdata::kOem437Unicode, cpdata::kOem437Base, nullptr, nullptr, nullptr},
    {850, cpdata::kOem850Unicode, cpdata::kOem850Base, nullptr, nullptr, nullptr},
    {866, cpdata::kOem866Unicode, cpdata::kOem866Base, nullptr, nullptr, nullptr},
};

// Both stay null until a page is set or Build runs; a function that reads them calls Ready first.
const Page* g_ansi = nullptr;
const Page* g_oem = nullptr;
uint8_t g_ansi_to_oem[256];
uint8_t g_oem_to_ansi[256];
bool g_built = false;

const Page* FindPage(const Page* pages, size_t n, int cp) {
  for (size_t i = 0; i < n; ++i)
    if (pages[i].number == cp) return &pages[i];
  return nullptr;
}

// Answers the lowest byte that stands for the character, or -1 when the page lacks it.
int FindByte(const Page& page, uint32_t u) {
  for (int b = 0; b < 256; ++b)
    if (page.unicode[b] == u) return b;
  return -1;
}

// Every byte goes to the byte of the same character in the other page; a
// character the other page lacks becomes its unaccented letter (itself a
// byte of the first page), when the other page has that, or "?".
void BuildDirection(const Page& from, const Page& to, uint8_t* table) {
  for (int b = 0; b < 256; ++b) {
    int t = FindByte(to, from.unicode[b]);
    // A base of 0 means there is no substitute letter, and the byte goes straight to "?". The base
    // is a byte of the source page, so it is turned into its character before the target is
    // searched.
    if (t < 0 && from.base[b] != 0)
      t = FindByte(to, from.unicode[static_cast<unsigned char>(from.base[b])]);
    table[b] = static_cast<uint8_t>(t < 0 ? '?' : t);
  }
}

// Either page affects both tables, so both are rebuilt together. Setting OEM 850 before any ANSI
// page was chosen gives the pair 1252 and 850.
void Build() {
  if (!g_ansi) g_ansi = &kAnsiPages[0];
  if (!g_oem) g_oem = &kOemPages[0];
  BuildDirection(*g_ansi, *g_oem, g_ansi_to_oem);
  BuildDirection(*g_oem, *g_ansi, g_oem_to_ansi);
  g_built = true;
}

inline void Ready() {
  if (!g_built) Build();
}

// Where char is signed, byte 0xE9 would index a table at -23 without this conversion.
inline uint8_t U8(char c) {
  return static_cast<uint8_t>(c);
}

// Three bytes are enough because the page tables hold 16-bit values. U+20AC, for example, becomes
// E2 82 AC.
void AppendUtf8(std::string& out, uint32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

const Page* AnyPage(int cp) {
  if (const Page* p = FindPage(kAnsiPages, std::size(kAnsiPages), cp)) return p;
  return FindPage(kOemPages, std::size(kOemPages), cp);
}

// The translations asked for so far, one per pair of pages.
struct CachedTranslation {
  int from = 0, to = 0;
  std::unique_ptr<PageTranslation> table;
};
constexpr size_t kPageCount = std::size(kAnsiPages) + std::size(kOemPages);
// Five pages give 25 ordered pairs, a page with itself included, so there is a slot for each pair.
std::array<CachedTranslation, kPageCount * kPageCount> g_translations;

// Unicode characters below this bound find their byte of the ANSI page in
// one look-up; every character of the supported ANSI pages lies below it.
constexpr uint32_t kReverseRange = 0x2200;
std::array<int16_t, kReverseRange> g_ansi_reverse;
const Page* g_reverse_page = nullptr;

int AnsiByteOf(uint32_t u) {
  // The reverse table is rebuilt when the ANSI page has changed since the last look-up, so
  // SetAnsiCodePage need not know of it.
  if (g_reverse_page != g_ansi) {
    g_ansi_reverse.fill(-1);
    // Counting down lets the lowest byte win when two share a character, the same choice as
    // FindByte makes.
    for (int b = 255; b >= 0; --b)
      if (g_ansi->unicode[b] < kReverseRange) g_ansi_reverse[g_ansi->unicode[b]] = int16_t(b);
    g_reverse_page = g_ansi;
  }
  if (u < kReverseRange) return g_ansi_reverse[u];
  return FindByte(*g_ansi, u);
}

}  // namespace

bool IsKnownCodePage(int cp) {
  return AnyPage(cp) != nullptr;
}

// Works from the two page numbers alone, whatever pages are currently set. Slots fill from the
// front and are never emptied, so the first free one proves that the pair is new, and a returned
// pointer stays valid while the program runs.
const PageTranslation* TranslationBetween(int from_cp, int to_cp) {
  const Page* from = AnyPage(from_cp);
  const Page* to = AnyPage(to_cp);
  if (from == nullptr || to == nullptr) return nullptr;
  for (CachedTranslation& c : g_translations) {
    if (c.table && c.from == from_cp && c.to == to_cp) return c.table.get();
    if (!c.table) {
      c.from = from_cp;
      c.to = to_cp;
      c.table = std::make_unique<PageTranslation>();
      c.table->identity = from == to;
      if (c.table->identity) {
        for (int b = 0; b < 256; ++b) c.table->map[b] = static_cast<uint8_t>(b);
      } else {
        BuildDirection(*from, *to, c.table->map);
      }
      // Comparing characters rather than bytes marks substitutes as inexact: a byte that fell back
      // to "?" is false, while "?" itself is true.
      for (int b = 0; b < 256; ++b)
        c.table->exact[b] = to->unicode[c.table->map[b]] == from->unicode[b];
      c.table->ascii_same = true;
      for (int b = 0; b < 0x80; ++b) c.table->ascii_same &= c.table->map[b] == b;
      return c.table.get();
    }
  }
  return nullptr;  // not reached: there are only so many pairs
}

std::string PageToUtf8(int cp, const std::string& s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  AppendPageUtf8(cp, s.data(), s.size(), &out);
  return out;
}

// Text of an unsupported page is appended byte for byte, not refused.
void AppendPageUtf8(int cp, const char* s, size_t n, std::string* out) {
  const Page* page = AnyPage(cp);
  if (page == nullptr) {
    out->append(s, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) AppendUtf8(*out, page->unicode[U8(s[i])]);
}

size_t Utf8ToAnsiBuff(const char* src, size_t n, char* out, size_t room, size_t* chars,
                      size_t* lost) {
  Ready();
  size_t written = 0, count = 0, missing = 0;
  size_t i = 0;
  while (i < n) {
    uint8_t b = U8(src[i]);
    char c;
    if (b < 0x80) {
      c = static_cast<char>(b);
      ++i;
    } else {
      uint32_t u = 0;
      size_t len = 0;
      uint32_t min = 0;
      // The lead byte gives the length and the first bits of the character; min is the smallest
      // value that needs this length. C0 80 decodes to 0, which is below 0x80, and is refused.
      if ((b & 0xE0) == 0xC0) {
        u = b & 0x1F, len = 2, min = 0x80;
      } else if ((b & 0xF0) == 0xE0) {
        u = b & 0x0F, len = 3, min = 0x800;
      } else if ((b & 0xF8) == 0xF0) {
        u = b & 0x07, len = 4, min = 0x10000;
      }
      // A sequence cut off by the end of the input fails here, before its missing bytes would be
      // read.
      bool ok = len > 0 && i + len <= n;
      for (size_t k = 1; ok && k < len; ++k) {
        uint8_t cb = U8(src[i + k]);
        if ((cb & 0xC0) != 0x80) ok = false;
        // Each following byte adds six bits: C3 A9 starts with 3 and becomes 0xE9.
        u = (u << 6) | (cb & 0x3F);
      }
      // Over-long forms, surrogates and values beyond Unicode are not text.
      if (ok && (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))) ok = false;
      int t = ok ? AnsiByteOf(u) : -1;
      if (t < 0) {
        c = '?';
        ++missing;
      } else {
        c = static_cast<char>(t);
      }
      // A bad sequence gives up one byte only, so the next byte is looked at afresh: E2 41 yields
      // "?" and "A". A well-formed character that the page lacks is skipped whole and counts as
      // one loss.
      i += ok ? len : 1;
    }
    if (written < room) out[written++] = c;
    ++count;
  }
  if (chars) *chars = count;
  if (lost) *lost = missing;
  return written;
}

bool SetAnsiCodePage(int cp) {
  const Page* p = FindPage(kAnsiPages, std::size(kAnsiPages), cp);
  if (!p) return false;
  g_ansi = p;
  Build();
  return true;
}

bool SetOemCodePage(int cp) {
  const Page* p = FindPage(kOemPages, std::size(kOemPages), cp);
  if (!p) return false;
  g_oem = p;
  Build();
  return true;
}

int AnsiCodePage() {
  Ready();
  return g_ansi->number;
}

int OemCodePage() {
  Ready();
  return g_oem->number;
}

// Each setter rebuilds the tables, so for a moment the new ANSI page is paired with the previous
// OEM page.
void SetCodePagesForLanguage(int primary_language) {
  switch (primary_language) {
    case 7:   // German
    case 10:  // Spanish
    case 12:  // French
    case 16:  // Italian
      SetAnsiCodePage(1252);
      SetOemCodePage(850);
      break;
    case 25:  // Russian
      SetAnsiCodePage(1251);
      SetOemCodePage(866);
      break;
    default:
      SetAnsiCodePage(1252);
      SetOemCodePage(437);
      break;
  }
}

// Each byte is read before its own place is written, which is what allows src and dst to be the
// same buffer. Substituted characters do not come back through OemToAnsiBuff.
void AnsiToOemBuff(const char* src, char* dst, size_t n) {
  Ready();
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(g_ansi_to_oem[U8(src[i])]);
}

void OemToAnsiBuff(const char* src, char* dst, size_t n) {
  Ready();
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(g_oem_to_ansi[U8(src[i])]);
}

std::string AnsiToOem(const std::string& s) {
  std::string out(s.size(), '\0');
  AnsiToOemBuff(s.data(), out.data(), s.size());
  return out;
}

std::string OemToAnsi(const std::string& s) {
  std::string out(s.size(), '\0');
  OemToAnsiBuff(s.data(), out.data(), s.size());
  return out;
}

char CharUpper(char c) {
  Ready();
  return static_cast<char>(g_ansi->upper[U8(c)]);
}

char CharLower(char c) {
  Ready();
  return static_cast<char>(g_ansi->lower[U8(c)]);
}

// The tables map one byte to one byte, so the text keeps its length and can be changed in place.
void CharUpperBuff(char* s, size_t n) {
  Ready();
  const auto& upper = g_ansi->upper;
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(upper[U8(s[i])]);
}

void CharLowerBuff(char* s, size_t n) {
  Ready();
  const auto& lower = g_ansi->lower;
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(lower[U8(s[i])]);
}

bool IsCharAlpha(char c) {
  Ready();
  return g_ansi->alpha[U8(c)] != 0;
}

std::string AnsiToUtf8(const std::string& s) {
  Ready();
  std::string out;
  // The reserve is an estimate; a character can take up to three bytes, and the string grows if
  // needed.
  out.reserve(s.size() + s.size() / 2);
  for (char c : s) AppendUtf8(out, g_ansi->unicode[U8(c)]);
  return out;
}

std::string Utf8ToAnsi(const std::string& s) {
  Ready();
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = U8(s[i]);
    uint32_t u = 0;
    size_t len = 0;
    if (b < 0x80) {
      u = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      u = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      u = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      u = b & 0x07;
      len = 4;
    }
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      uint8_t cb = U8(s[i + k]);
      if ((cb & 0xC0) != 0x80) ok = false;
      u = (u << 6) | (cb & 0x3F);
    }
    if (!ok) {
      // A byte that does not start a well-formed sequence stands for itself
      // as unknown text.
      out += '?';
      ++i;
      continue;
    }
    int t = FindByte(*g_ansi, u);
    // A character the page lacks leaves a single "?", however many bytes it took in UTF-8.
    out += t < 0 ? '?' : static_cast<char>(t);
    i += len;
  }
  return out;
}

}  // namespace qv::platform

// The code pages: each built once, when first asked for, from its own table
// (1252, 1251, 437, 850, 866) or from the system's converter, and kept for
// the life of the process; the translations between single-byte pages; the
// ANSI page's case mapping; conversion to and from UTF-8.
#include "engine/platform/codepage.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/engine.h"
#include "engine/platform/codepage_data.h"

namespace qv::platform {

namespace {

enum class PageKind : uint8_t { Single, Double, Utf8 };

constexpr uint32_t kNoChar = 0xFFFD;     // what an undefined byte shows as
constexpr uint16_t kNoBytes = 0xFFFF;    // a character the page lacks
constexpr uint32_t kLeadByte = 0xFFFFu;  // single-byte slot of a lead byte

struct Page {
  int number = 0;
  PageKind kind = PageKind::Single;
  uint32_t unicode[256] = {};  // the character of each byte on its own
  uint32_t base[256] = {};     // the plain letter it falls back to, 0: none
  uint8_t upper[256] = {};
  uint8_t lower[256] = {};
  uint8_t alpha[256] = {};
  bool lead[256] = {};          // double-byte pages: the byte starts a pair
  std::vector<uint16_t> pairs;  // (lead - 0x80) << 8 | trail -> character, 0: none
  std::vector<uint16_t> bytes;  // BMP character -> byte or lead << 8 | trail
};

// The pages asked for so far; a page once built never changes, so a
// pointer to it may be kept. The mutex guards the list, not the pages.
std::mutex g_pages_mutex;
std::vector<std::unique_ptr<Page>> g_pages;
std::vector<int> g_unknown;

// The current engine's ANSI and OEM pages and the translation between
// them (built on first use).
struct PageState {
  const Page* ansi = nullptr;
  const Page* oem = nullptr;
  uint8_t ansi_to_oem[256] = {};
  uint8_t oem_to_ansi[256] = {};
  bool built = false;
};
PageState& Pages() {
  return EngineState<PageState, EnginePart::kCodePages>();
}

// Where char is signed, byte 0xE9 would index a table at -23 without this conversion.
inline uint8_t U8(char c) {
  return static_cast<uint8_t>(c);
}

// The pages the system's converter is asked for, by number, with the name
// it knows each by.
constexpr int kSupported[] = {
    437,   737,   775,   850,   852,   855,   857,   858,   860,   861,   862,   863,
    864,   865,   866,   869,   874,   932,   936,   949,   950,   1250,  1251,  1252,
    1253,  1254,  1255,  1256,  1257,  1258,  10000, 10007, 10029, 10079, 20866, 21866,
    28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599, 28603, 28605, kUtf8CodePage,
};

std::string ConverterName(int cp) {
  switch (cp) {
    case 10000:
      return "MACINTOSH";
    case 10007:
      return "MAC-CYRILLIC";
    case 10029:
      return "MAC-CENTRALEUROPE";
    case 10079:
      return "MAC-IS";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 28603:
      return "ISO-8859-13";
    case 28605:
      return "ISO-8859-15";
    case kUtf8CodePage:
      return "UTF-8";
    default:
      break;
  }
  if (cp > 28590 && cp < 28600) return "ISO-8859-" + std::to_string(cp - 28590);
  return "CP" + std::to_string(cp);
}

bool IsDoubleBytePage(int cp) {
  return cp == 932 || cp == 936 || cp == 949 || cp == 950;
}

// The plain letter of the Latin letters beyond ASCII that have one
// (U+00C0 to U+017F, and f for U+0192), 0 for the rest.
uint32_t PlainLetter(uint32_t u) {
  static const char kLatinExtendedA[] =
      "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi  JjKkkLlLlLlL"
      "lLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
  if (u >= 0xC0 && u <= 0xFF) return U8(cpdata::kAnsi1252Base[u]);
  if (u >= 0x100 && u <= 0x17F) {
    const char c = kLatinExtendedA[u - 0x100];
    return c == ' ' ? 0 : U8(c);
  }
  return u == 0x192 ? 'f' : 0;
}

// One conversion by the system's converter: the character that `in` (n
// bytes) spells, 0 when the bytes are no character, kLeadByte when they
// only begin one.
uint32_t Convert(iconv_t cd, const char* in, size_t n) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = const_cast<char*>(in);
  uint32_t out[2] = {};
  char* op = reinterpret_cast<char*>(out);
  size_t il = n, ol = sizeof out;
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1))
    return errno == EINVAL ? kLeadByte : 0;
  // A converter that composes characters (1258) holds the last one back.
  if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return 0;
  if (il != 0 || ol != sizeof out - 4) return 0;
  return out[0];
}

// Case mapping and letter test from the characters (in the C.UTF-8 locale,
// which knows every letter); pages without the other case keep the byte.
void FillCase(Page& p) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  for (int b = 0; b < 256; ++b) {
    p.upper[b] = p.lower[b] = static_cast<uint8_t>(b);
    p.alpha[b] = 0;
    if (b < 0x80) {
      if (b >= 'a' && b <= 'z') p.upper[b] = static_cast<uint8_t>(b - 32);
      if (b >= 'A' && b <= 'Z') p.lower[b] = static_cast<uint8_t>(b + 32);
      p.alpha[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
      continue;
    }
    if (p.kind != PageKind::Single || utf8 == static_cast<locale_t>(0)) continue;
    const uint32_t u = p.unicode[b];
    if (u == kNoChar || u < 0xA0) continue;
    p.alpha[b] = iswalpha_l(static_cast<wint_t>(u), utf8) ? 1 : 0;
    const uint32_t up = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(u), utf8));
    const uint32_t low = static_cast<uint32_t>(towlower_l(static_cast<wint_t>(u), utf8));
    if (up < p.bytes.size() && p.bytes[up] != kNoBytes) p.upper[b] = uint8_t(p.bytes[up]);
    if (low < p.bytes.size() && p.bytes[low] != kNoBytes) p.lower[b] = uint8_t(p.bytes[low]);
  }
}

void FillBytes(Page& p) {
  p.bytes.assign(0x10000, kNoBytes);
  // Lower bytes win where two spell the same character.
  for (int b = 255; b >= 0; --b) {
    const uint32_t u = p.unicode[b];
    if (!p.lead[b] && u < 0x10000 && u != kNoChar) p.bytes[u] = static_cast<uint16_t>(b);
  }
  for (size_t i = p.pairs.size(); i-- > 0;) {
    if (p.pairs[i] != 0 && p.bytes[p.pairs[i]] == kNoBytes)
      p.bytes[p.pairs[i]] = static_cast<uint16_t>(((i >> 8) + 0x80) << 8 | (i & 0xFF));
  }
}

// A page of its own tables.
std::unique_ptr<Page> PageOfTables(int cp, const uint16_t* unicode, const char* base,
                                   const uint8_t* upper, const uint8_t* lower,
                                   const uint8_t* alpha) {
  auto p = std::make_unique<Page>();
  p->number = cp;
  for (int b = 0; b < 256; ++b) {
    p->unicode[b] = unicode[b];
    p->base[b] = base[b] != 0 ? unicode[U8(base[b])] : 0;
  }
  FillBytes(*p);
  FillCase(*p);
  if (upper != nullptr) {
    std::memcpy(p->upper, upper, 256);
    std::memcpy(p->lower, lower, 256);
    std::memcpy(p->alpha, alpha, 256);
  }
  return p;
}

// A page of the system's converter; nullptr when it does not know it.
std::unique_ptr<Page> PageOfConverter(int cp) {
  auto p = std::make_unique<Page>();
  p->number = cp;
  if (cp == kUtf8CodePage) {
    p->kind = PageKind::Utf8;
    for (int b = 0; b < 256; ++b) p->unicode[b] = b < 0x80 ? uint32_t(b) : kNoChar;
    FillCase(*p);
    return p;
  }
  iconv_t cd = iconv_open("UTF-32LE", ConverterName(cp).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  p->kind = IsDoubleBytePage(cp) ? PageKind::Double : PageKind::Single;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    uint32_t u = Convert(cd, &c, 1);
    if (u == kLeadByte && p->kind == PageKind::Double && b >= 0x80) {
      p->lead[b] = true;
    } else if (u == 0 || u == kLeadByte) {
      u = b > 0 && b < 0xA0 ? uint32_t(b) : (b == 0 ? 0 : kNoChar);
    }
    p->unicode[b] = p->lead[b] ? kNoChar : u;
    p->base[b] = PlainLetter(u);
  }
  if (p->kind == PageKind::Double) {
    p->pairs.assign(0x8000, 0);
    for (int lead = 0x80; lead < 0x100; ++lead) {
      if (!p->lead[lead]) continue;
      for (int trail = 0x21; trail < 0x100; ++trail) {
        const char two[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const uint32_t u = Convert(cd, two, 2);
        if (u != 0 && u != kLeadByte && u < 0x10000)
          p->pairs[(lead - 0x80) << 8 | trail] = static_cast<uint16_t>(u);
      }
    }
  }
  iconv_close(cd);
  FillBytes(*p);
  FillCase(*p);
  return p;
}

// The page, built on first use; nullptr for a page that is not supported.
const Page* FindPage(int cp) {
  std::lock_guard<std::mutex> lock(g_pages_mutex);
  for (const auto& p : g_pages)
    if (p->number == cp) return p.get();
  for (int u : g_unknown)
    if (u == cp) return nullptr;
  std::unique_ptr<Page> page;
  switch (cp) {
    case 1252:
      page = PageOfTables(cp, cpdata::kAnsi1252Unicode, cpdata::kAnsi1252Base,
                          cpdata::kAnsi1252Upper, cpdata::kAnsi1252Lower, cpdata::kAnsi1252Alpha);
      break;
    case 1251:
      page = PageOfTables(cp, cpdata::kAnsi1251Unicode, cpdata::kAnsi1251Base,
                          cpdata::kAnsi1251Upper, cpdata::kAnsi1251Lower, cpdata::kAnsi1251Alpha);
      break;
    case 437:
      page =
          PageOfTables(cp, cpdata::kOem437Unicode, cpdata::kOem437Base, nullptr, nullptr, nullptr);
      break;
    case 850:
      page =
          PageOfTables(cp, cpdata::kOem850Unicode, cpdata::kOem850Base, nullptr, nullptr, nullptr);
      break;
    case 866:
      page =
          PageOfTables(cp, cpdata::kOem866Unicode, cpdata::kOem866Base, nullptr, nullptr, nullptr);
      break;
    default:
      for (int s : kSupported)
        if (s == cp) page = PageOfConverter(cp);
      break;
  }
  if (!page) {
    g_unknown.push_back(cp);
    return nullptr;
  }
  g_pages.push_back(std::move(page));
  return g_pages.back().get();
}

// The byte of a character in a single-byte page, -1 when it has none.
inline int ByteOf(const Page& page, uint32_t u) {
  if (u >= page.bytes.size() || page.bytes[u] > 0xFF) return -1;
  return page.bytes[u];
}

// Every byte goes to the byte of the same character in the other page; a
// character the other page lacks becomes its plain letter, when the other
// page has that, or "?".
void BuildDirection(const Page& from, const Page& to, uint8_t* table) {
  for (int b = 0; b < 256; ++b) {
    int t = from.unicode[b] == kNoChar && b >= 0x80 ? -1 : ByteOf(to, from.unicode[b]);
    if (t < 0 && from.base[b] != 0) t = ByteOf(to, from.base[b]);
    table[b] = static_cast<uint8_t>(t < 0 ? '?' : t);
  }
}

void Build() {
  if (!Pages().ansi) Pages().ansi = FindPage(1252);
  if (!Pages().oem) Pages().oem = FindPage(437);
  if (Pages().ansi->kind == PageKind::Single && Pages().oem->kind == PageKind::Single) {
    BuildDirection(*Pages().ansi, *Pages().oem, Pages().ansi_to_oem);
    BuildDirection(*Pages().oem, *Pages().ansi, Pages().oem_to_ansi);
  } else {
    for (int b = 0; b < 256; ++b)
      Pages().ansi_to_oem[b] = Pages().oem_to_ansi[b] = static_cast<uint8_t>(b);
  }
  Pages().built = true;
}

inline void Ready() {
  if (!Pages().built) Build();
}

void AppendUtf8(std::string& out, uint32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// The well-formed UTF-8 sequence at s[i]: its character and length, or a
// length of 0 (over-long forms, surrogates, values beyond Unicode and cut
// sequences are not text).
size_t DecodeUtf8(const char* s, size_t n, size_t i, uint32_t* u) {
  const uint8_t b = U8(s[i]);
  if (b < 0x80) {
    *u = b;
    return 1;
  }
  size_t len = 0;
  uint32_t min = 0, v = 0;
  if ((b & 0xE0) == 0xC0) {
    v = b & 0x1F, len = 2, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    v = b & 0x0F, len = 3, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    v = b & 0x07, len = 4, min = 0x10000;
  }
  if (len == 0 || i + len > n) return 0;
  for (size_t k = 1; k < len; ++k) {
    const uint8_t cb = U8(s[i + k]);
    if ((cb & 0xC0) != 0x80) return 0;
    v = (v << 6) | (cb & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *u = v;
  return len;
}

// The translations asked for so far, one per pair of pages.
struct CachedTranslation {
  int from = 0, to = 0;
  std::unique_ptr<PageTranslation> table;
};
std::mutex g_translations_mutex;
std::vector<CachedTranslation> g_translations;

}  // namespace

bool IsKnownCodePage(int cp) {
  return FindPage(cp) != nullptr;
}

bool IsMultiByteCodePage(int cp) {
  const Page* p = FindPage(cp);
  return p != nullptr && p->kind != PageKind::Single;
}

int CodePageOfName(const std::string& name) {
  std::string n;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!n.empty() && n.back() != ' ') n += ' ';
      continue;
    }
    n += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  while (!n.empty() && n.back() == ' ') n.pop_back();
  auto number = [](const std::string& s) {
    int v = 0;
    if (s.empty() || s.size() > 5) return 0;
    for (char c : s) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  auto known = [](int cp) { return cp != 0 && FindPage(cp) != nullptr ? cp : 0; };
  if (n == "UTF-8" || n == "UTF8" || n == "65001") return kUtf8CodePage;
  if (n == "OEM") return OemCodePage();
  if (n == "ANSI") return AnsiCodePage();
  if (n == "BIG5" || n == "BIG-5") return 950;
  if (n == "GBK" || n == "GB2312") return 936;
  if (n == "SJIS" || n == "SHIFT_JIS" || n == "SHIFT-JIS") return 932;
  if (n == "UHC" || n == "EUC-KR" || n == "EUCKR") return 949;
  if (n == "KOI8-R" || n == "KOI8R") return 20866;
  if (n == "KOI8-U" || n == "KOI8U") return 21866;
  if (n == "MACINTOSH" || n == "MACROMAN" || n == "MAC") return 10000;
  if (n == "LATIN1") return 28591;
  for (const char* prefix :
       {"ANSI ", "OEM ", "CP ", "CP", "WINDOWS-", "WINDOWS ", "IBM", "IBM ", "DOS ", "DOS"}) {
    const size_t len = std::strlen(prefix);
    if (n.size() > len && n.compare(0, len, prefix) == 0) return known(number(n.substr(len)));
  }
  // ISO 8859 parts: "ISO-8859-2", "ISO8859-2", "ISO 8859-2", "8859-2", "88592".
  std::string iso = n;
  for (const char* prefix : {"ISO-", "ISO_", "ISO ", "ISO"}) {
    const size_t len = std::strlen(prefix);
    if (iso.compare(0, len, prefix) == 0) {
      iso = iso.substr(len);
      break;
    }
  }
  if (iso.compare(0, 4, "8859") == 0 && iso.size() > 4) {
    std::string part = iso.substr(4);
    if (part[0] == '-' || part[0] == '_' || part[0] == ' ') part = part.substr(1);
    const int k = number(part);
    if (k >= 1 && k <= 9) return known(28590 + k);
    if (k == 13 || k == 15) return known(28590 + k);
    return 0;
  }
  return known(number(n));
}

std::string CodePageFileName(int cp) {
  if (cp == kUtf8CodePage) return "UTF-8";
  if (cp > 28590 && cp < 28606) return ConverterName(cp);
  if (cp == 20866 || cp == 21866) return ConverterName(cp);
  return "CP" + std::to_string(cp);
}

namespace {

// The bytes of s[0, n) that hold whole characters of a double-byte page,
// counted from a character's start.
size_t WholePairs(const Page& p, const char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const size_t step = p.lead[U8(s[i])] ? 2 : 1;
    if (i + step > n) break;
    i += step;
  }
  return i;
}

}  // namespace

size_t FitText(int cp, const char* s, size_t n, size_t room) {
  if (n <= room) return n;
  const Page* p = FindPage(cp);
  if (p == nullptr || p->kind == PageKind::Single) return room;
  if (p->kind == PageKind::Utf8) {
    size_t end = room;
    while (end > 0 && (U8(s[end]) & 0xC0) == 0x80) --end;
    return end;
  }
  return WholePairs(*p, s, room);
}

size_t EndOfWholeCharacters(int cp, const char* s, size_t n) {
  const Page* p = FindPage(cp);
  if (p == nullptr || p->kind == PageKind::Single || n == 0) return n;
  if (p->kind == PageKind::Utf8) {
    // The last sequence's first byte, and the bytes it announces.
    size_t start = n;
    while (start > 0 && n - start < 4 && (U8(s[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return n;
    const uint8_t b = U8(s[start - 1]);
    const size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return n - (start - 1) < want ? start - 1 : n;
  }
  return WholePairs(*p, s, n);
}

const bool* LeadBytesOf(int cp) {
  const Page* p = FindPage(cp);
  return p != nullptr && p->kind == PageKind::Double ? p->lead : nullptr;
}

const PageTranslation* TranslationBetween(int from_cp, int to_cp) {
  const Page* from = FindPage(from_cp);
  const Page* to = FindPage(to_cp);
  if (from == nullptr || to == nullptr) return nullptr;
  if (from != to && (from->kind != PageKind::Single || to->kind != PageKind::Single))
    return nullptr;
  std::lock_guard<std::mutex> lock(g_translations_mutex);
  for (CachedTranslation& c : g_translations)
    if (c.from == from_cp && c.to == to_cp) return c.table.get();
  CachedTranslation c;
  c.from = from_cp;
  c.to = to_cp;
  c.table = std::make_unique<PageTranslation>();
  PageTranslation& t = *c.table;
  t.identity = from == to;
  if (t.identity) {
    for (int b = 0; b < 256; ++b) t.map[b] = static_cast<uint8_t>(b), t.exact[b] = true;
  } else {
    BuildDirection(*from, *to, t.map);
    for (int b = 0; b < 256; ++b) t.exact[b] = to->unicode[t.map[b]] == from->unicode[b];
  }
  t.ascii_same = true;
  for (int b = 0; b < 0x80; ++b) t.ascii_same &= t.map[b] == b;
  g_translations.push_back(std::move(c));
  return g_translations.back().table.get();
}

std::string PageToUtf8(int cp, const std::string& s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  AppendPageUtf8(cp, s.data(), s.size(), &out);
  return out;
}

void AppendPageUtf8(int cp, const char* s, size_t n, std::string* out) {
  const Page* page = FindPage(cp);
  if (page == nullptr) {
    out->append(s, n);
    return;
  }
  switch (page->kind) {
    case PageKind::Single:
      for (size_t i = 0; i < n; ++i) AppendUtf8(*out, page->unicode[U8(s[i])]);
      return;
    case PageKind::Utf8:
      for (size_t i = 0; i < n;) {
        uint32_t u = 0;
        const size_t len = DecodeUtf8(s, n, i, &u);
        if (len == 0) {
          AppendUtf8(*out, kNoChar);
          ++i;
        } else {
          out->append(s + i, len);
          i += len;
        }
      }
      return;
    case PageKind::Double:
      for (size_t i = 0; i < n;) {
        const uint8_t b = U8(s[i]);
        if (!page->lead[b]) {
          AppendUtf8(*out, page->unicode[b]);
          ++i;
          continue;
        }
        const uint16_t u = i + 1 < n ? page->pairs[(b - 0x80) << 8 | U8(s[i + 1])] : 0;
        AppendUtf8(*out, u != 0 ? u : kNoChar);
        i += u != 0 ? 2 : 1;
      }
      return;
  }
}

size_t Utf8ToPageBuff(int cp, const char* src, size_t n, char* out, size_t room, size_t* chars,
                      size_t* lost) {
  const Page* page = FindPage(cp);
  size_t written = 0, count = 0, missing = 0;
  bool full = false;
  for (size_t i = 0; i < n;) {
    uint32_t u = 0;
    const size_t len = DecodeUtf8(src, n, i, &u);
    char bytes[4];
    size_t size = 1;
    if (len == 0) {
      bytes[0] = '?';
      ++missing;
    } else if (page == nullptr || page->kind == PageKind::Utf8) {
      std::memcpy(bytes, src + i, len);
      size = len;
    } else {
      const uint16_t b = u < page->bytes.size() ? page->bytes[u] : kNoBytes;
      if (b == kNoBytes) {
        bytes[0] = '?';
        ++missing;
      } else if (b > 0xFF) {
        bytes[0] = static_cast<char>(b >> 8);
        bytes[1] = static_cast<char>(b & 0xFF);
        size = 2;
      } else {
        bytes[0] = static_cast<char>(b);
      }
    }
    i += len == 0 ? 1 : len;
    if (!full && written + size <= room) {
      std::memcpy(out + written, bytes, size);
      written += size;
    } else {
      full = true;
    }
    ++count;
  }
  if (chars) *chars = count;
  if (lost) *lost = missing;
  return written;
}

size_t Utf8ToAnsiBuff(const char* src, size_t n, char* out, size_t room, size_t* chars,
                      size_t* lost) {
  Ready();
  return Utf8ToPageBuff(Pages().ansi->number, src, n, out, room, chars, lost);
}

bool SetAnsiCodePage(int cp) {
  const Page* p = FindPage(cp);
  if (!p) return false;
  Ready();
  if (p == Pages().ansi) return true;
  Pages().ansi = p;
  Build();
  return true;
}

bool SetOemCodePage(int cp) {
  const Page* p = FindPage(cp);
  if (!p) return false;
  Ready();
  if (p == Pages().oem) return true;
  Pages().oem = p;
  Build();
  return true;
}

int AnsiCodePage() {
  Ready();
  return Pages().ansi->number;
}

int OemCodePage() {
  Ready();
  return Pages().oem->number;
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

void AnsiToOemBuff(const char* src, char* dst, size_t n) {
  Ready();
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(Pages().ansi_to_oem[U8(src[i])]);
}

void OemToAnsiBuff(const char* src, char* dst, size_t n) {
  Ready();
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(Pages().oem_to_ansi[U8(src[i])]);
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
  return static_cast<char>(Pages().ansi->upper[U8(c)]);
}

char CharLower(char c) {
  Ready();
  return static_cast<char>(Pages().ansi->lower[U8(c)]);
}

namespace {

// Maps the characters of s through `table`; in a double-byte page the
// second byte of a pair is passed over.
void MapCase(const Page& page, const uint8_t* table, char* s, size_t n) {
  if (page.kind != PageKind::Double) {
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(table[U8(s[i])]);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    if (page.lead[U8(s[i])]) {
      ++i;
    } else {
      s[i] = static_cast<char>(table[U8(s[i])]);
    }
  }
}

}  // namespace

void CharUpperBuff(char* s, size_t n) {
  Ready();
  MapCase(*Pages().ansi, Pages().ansi->upper, s, n);
}

void CharLowerBuff(char* s, size_t n) {
  Ready();
  MapCase(*Pages().ansi, Pages().ansi->lower, s, n);
}

bool IsCharAlpha(char c) {
  Ready();
  return Pages().ansi->alpha[U8(c)] != 0;
}

std::string AnsiToUtf8(const std::string& s) {
  Ready();
  return PageToUtf8(Pages().ansi->number, s);
}

std::string Utf8ToAnsi(const std::string& s) {
  Ready();
  std::string out(s.size(), '\0');
  const size_t n = Utf8ToPageBuff(Pages().ansi->number, s.data(), s.size(), out.data(), out.size(),
                                  nullptr, nullptr);
  out.resize(n);
  return out;
}

}  // namespace qv::platform

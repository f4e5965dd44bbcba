// Code-page translation, case mapping and the letter test.
#include "engine/platform/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

#include "engine/platform/codepage_data.h"
#include "engine/services/coding.h"
#include "tests/support/engine_test.h"

namespace qv::platform {
namespace {

class CodePageTest : public qvtest::EngineTest<> {};

std::string B(uint8_t b) {
  return std::string(1, static_cast<char>(b));
}
uint8_t U(char c) {
  return static_cast<uint8_t>(c);
}

TEST_F(CodePageTest, KnownLettersTranslateBothWays) {
  const struct {
    int ansi_cp, oem_cp;
    uint8_t ansi, oem;
  } cases[] = {
      {1252, 437, 0xE4, 0x84},  // ä
      {1252, 437, 0xC4, 0x8E},  // Ä
      {1252, 437, 0xFC, 0x81},  // ü
      {1252, 437, 0xDF, 0xE1},  // ß
      {1252, 437, 0xE9, 0x82},  // é
      {1252, 437, 0xC7, 0x80},  // Ç
      {1252, 437, 0xB0, 0xF8},  // °
      {1252, 850, 0xE4, 0x84},  // ä
      {1252, 850, 0xD6, 0x99},  // Ö
      {1252, 850, 0xD8, 0x9D},  // Ø
      {1252, 850, 0xE3, 0xC6},  // ã
      {1252, 850, 0xC0, 0xB7},  // À
      {1252, 850, 0xDC, 0x9A},  // Ü
      {1252, 850, 0xF0, 0xD0},  // ð
      {1252, 850, 0xDE, 0xE8},  // Þ
      {1252, 850, 0xD7, 0x9E},  // ×
      {1252, 850, 0xB5, 0xE6},  // µ
      {1251, 866, 0xDF, 0x9F},  // Я
      {1251, 866, 0xEF, 0xAF},  // п
      {1251, 866, 0xF0, 0xE0},  // р
      {1251, 866, 0xB9, 0xFC},  // №
      {1251, 866, 0xAF, 0xF4},  // Ї
      {1251, 866, 0xA2, 0xF7},  // ў
      {1251, 866, 0xC0, 0x80},  // А
      {1251, 866, 0xFF, 0xEF},  // я
      {1251, 866, 0xA8, 0xF0},  // Ё
      {1251, 866, 0xB8, 0xF1},  // ё
      {1252, 437, 'A', 'A'},   {1252, 437, 0x1A, 0x1A},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetAnsiCodePage(c.ansi_cp));
    ASSERT_TRUE(SetOemCodePage(c.oem_cp));
    EXPECT_EQ(AnsiToOem(B(c.ansi)), B(c.oem))
        << c.ansi_cp << "/" << c.oem_cp << " ansi " << int(c.ansi);
    EXPECT_EQ(OemToAnsi(B(c.oem)), B(c.ansi))
        << c.ansi_cp << "/" << c.oem_cp << " oem " << int(c.oem);
  }
}

TEST_F(CodePageTest, CharactersWithoutCounterpartFallBackKeepingLength) {
  const struct {
    int ansi_cp, oem_cp;
    bool to_oem;
    uint8_t from;
    char to;
  } cases[] = {
      {1252, 437, true, 0xD8, 'O'},   // Ø is not in 437
      {1252, 437, true, 0xE3, 'a'},   // ã
      {1252, 437, true, 0x8A, 'S'},   // Š
      {1252, 437, true, 0x8C, 'O'},   // Œ
      {1252, 437, true, 0x80, '?'},   // €
      {1252, 437, true, 0xAE, '?'},   // ®
      {1252, 437, false, 0xC4, '?'},  // box drawing
      {1252, 437, false, 0xE0, '?'},  // α
      {1252, 866, false, 0x80, '?'},  // А has no Latin counterpart
      {1251, 437, true, 0xC0, '?'},    {1251, 437, false, 0x84, 'a'},  // ä is not in 1251
      {1252, 850, false, 0xD5, 'i'},                                   // dotless i
      {1251, 866, true, 0x81, '\x83'},                                 // Ѓ -> Г
      {1251, 866, true, 0x83, '\xA3'},                                 // ѓ -> г
      {1251, 866, true, 0x8D, '\x8A'},                                 // Ќ -> К
      {1251, 866, true, 0x9D, '\xAA'},                                 // ќ -> к
      {1251, 866, true, 0xB4, '\xA3'},                                 // ґ -> г
      {1251, 866, true, 0xB2, 'I'},                                    // Ukrainian І
      {1251, 866, true, 0x80, '?'},                                    // Ђ
      {1251, 866, true, 0xBB, '?'},                                    // »
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetAnsiCodePage(c.ansi_cp));
    ASSERT_TRUE(SetOemCodePage(c.oem_cp));
    std::string in = "x" + B(c.from) + "y";
    std::string out = c.to_oem ? AnsiToOem(in) : OemToAnsi(in);
    EXPECT_EQ(out, std::string("x") + c.to + "y")
        << c.ansi_cp << "/" << c.oem_cp << " byte " << int(c.from);
  }
}

TEST_F(CodePageTest, RoundTripsOfWholePages) {
  // German text survives ANSI -> OEM -> ANSI in both OEM pages it may use,
  // and OEM 850 holds every printable Latin-1 character.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (int oem : {437, 850}) {
    ASSERT_TRUE(SetOemCodePage(oem));
    std::string german =
        "Gr\xFC\xDF"
        "e \xC4rger \xD6l \xFC"
        "ber \xE4h";
    EXPECT_EQ(OemToAnsi(AnsiToOem(german)), german);
    EXPECT_EQ(AnsiToOem(all).size(), 256u);
    EXPECT_EQ(OemToAnsi(all).size(), 256u);
  }
  ASSERT_TRUE(SetOemCodePage(850));
  for (int b = 0xA0; b < 0x100; ++b) EXPECT_EQ(U(OemToAnsi(AnsiToOem(B(b)))[0]), b) << "ansi " << b;
  ASSERT_TRUE(SetAnsiCodePage(1251));
  ASSERT_TRUE(SetOemCodePage(866));
  for (int b = 0xC0; b < 0x100; ++b)
    EXPECT_EQ(U(OemToAnsi(AnsiToOem(B(b)))[0]), b) << "cyrillic " << b;
  // ASCII is never touched.
  for (int b = 0; b < 0x80; ++b) EXPECT_EQ(U(AnsiToOem(B(b))[0]), b);
}

TEST_F(CodePageTest, BufferFormsConvertInPlace) {
  char buf[] = "M\xFCller";
  AnsiToOemBuff(buf, buf, 6);
  EXPECT_EQ(std::string(buf, 6), "M\x81ller");
  OemToAnsiBuff(buf, buf, 6);
  EXPECT_EQ(std::string(buf, 6), "M\xFCller");
}

// The page data agrees with the system's converters where they know a byte.
TEST_F(CodePageTest, PageDataAgreesWithIconv) {
  const struct {
    const char* name;
    const uint16_t* table;
  } pages[] = {
      {"CP1252", cpdata::kAnsi1252Unicode}, {"CP1251", cpdata::kAnsi1251Unicode},
      {"IBM437", cpdata::kOem437Unicode},   {"IBM850", cpdata::kOem850Unicode},
      {"IBM866", cpdata::kOem866Unicode},
  };
  for (const auto& p : pages) {
    iconv_t cd = iconv_open("UTF-32LE", p.name);
    if (cd == reinterpret_cast<iconv_t>(-1)) continue;  // converter not installed
    int compared = 0;
    for (int b = 0x20; b < 0x100; ++b) {
      char in = static_cast<char>(b);
      unsigned char out[4] = {};
      char* ip = &in;
      char* op = reinterpret_cast<char*>(out);
      size_t il = 1, ol = 4;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) continue;
      uint32_t u = qv::DecodeFixed32(out);
      EXPECT_EQ(p.table[b], u) << p.name << " byte " << b;
      ++compared;
    }
    EXPECT_GT(compared, 200) << p.name;
    iconv_close(cd);
  }
}

TEST_F(CodePageTest, CaseMappingAndLetterTestOf1252) {
  const struct {
    uint8_t c, upper, lower;
    bool alpha;
  } cases[] = {
      {'a', 'A', 'a', true},     {'Z', 'Z', 'z', true},     {0xE0, 0xC0, 0xE0, true},  // à
      {0xDE, 0xDE, 0xFE, true},  {0xFE, 0xDE, 0xFE, true},                             // Þ þ
      {0xF7, 0xF7, 0xF7, false}, {0xD7, 0xD7, 0xD7, false},                            // ÷ ×
      {0x9A, 0x8A, 0x9A, true},  {0x8A, 0x8A, 0x9A, true},                             // š Š
      {0x9C, 0x8C, 0x9C, true},  {0x9E, 0x8E, 0x9E, true},                             // œ ž
      {0xFF, 0x9F, 0xFF, true},  {0x9F, 0x9F, 0xFF, true},                             // ÿ Ÿ
      {0xDF, 0xDF, 0xDF, true},  {0xB5, 0xB5, 0xB5, true},                             // ß µ
      {'1', '1', '1', false},    {'@', '@', '@', false},    {'_', '_', '_', false},
      {0xB8, 0xB8, 0xB8, false}, {0x80, 0x80, 0x80, false}, {0x00, 0x00, 0x00, false},
  };
  for (const auto& c : cases) {
    char ch = static_cast<char>(c.c);
    EXPECT_EQ(U(CharUpper(ch)), c.upper) << int(c.c);
    EXPECT_EQ(U(CharLower(ch)), c.lower) << int(c.c);
    EXPECT_EQ(IsCharAlpha(ch), c.alpha) << int(c.c);
  }
}

TEST_F(CodePageTest, CaseMappingFollowsTheAnsiPage) {
  ASSERT_TRUE(SetAnsiCodePage(1251));
  const struct {
    uint8_t c, upper, lower;
  } cases[] = {
      {0xE0, 0xC0, 0xE0}, {0xFF, 0xDF, 0xFF}, {0xDF, 0xDF, 0xFF},  // а я Я
      {0xB8, 0xA8, 0xB8}, {0xBC, 0xA3, 0xBC}, {0xA2, 0xA1, 0xA2},  // ё ј ў
      {'q', 'Q', 'q'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U(CharUpper(static_cast<char>(c.c))), c.upper) << int(c.c);
    EXPECT_EQ(U(CharLower(static_cast<char>(c.c))), c.lower) << int(c.c);
    EXPECT_TRUE(IsCharAlpha(static_cast<char>(c.c))) << int(c.c);
  }
  EXPECT_TRUE(IsCharAlpha(static_cast<char>(0xD7)));  // Ч here, × in 1252
}

TEST_F(CodePageTest, PageSettings) {
  EXPECT_EQ(AnsiCodePage(), 1252);
  EXPECT_EQ(OemCodePage(), 437);
  EXPECT_FALSE(SetAnsiCodePage(12));
  EXPECT_FALSE(SetOemCodePage(1259));
  EXPECT_FALSE(SetOemCodePage(65002));
  EXPECT_EQ(AnsiCodePage(), 1252);
  EXPECT_EQ(OemCodePage(), 437);
  const struct {
    int language, ansi, oem;
  } cases[] = {{7, 1252, 850},  {12, 1252, 850}, {16, 1252, 850}, {10, 1252, 850},
               {25, 1251, 866}, {9, 1252, 437},  {19, 1252, 437}};
  for (const auto& c : cases) {
    SetCodePagesForLanguage(c.language);
    EXPECT_EQ(AnsiCodePage(), c.ansi) << c.language;
    EXPECT_EQ(OemCodePage(), c.oem) << c.language;
  }
}

TEST_F(CodePageTest, Utf8ForTerminals) {
  EXPECT_EQ(AnsiToUtf8("M\xFCller \x80 5\xB0"), "M\xC3\xBCller \xE2\x82\xAC 5\xC2\xB0");
  EXPECT_EQ(Utf8ToAnsi("M\xC3\xBCller \xE2\x82\xAC 5\xC2\xB0"), "M\xFCller \x80 5\xB0");
  // Characters outside the page, and broken sequences, become "?".
  EXPECT_EQ(Utf8ToAnsi("a\xE6\x97\xA5"
                       "b"),
            "a?b");
  EXPECT_EQ(Utf8ToAnsi("a\xC3"), "a?");
  EXPECT_EQ(Utf8ToAnsi("\xFF"
                       "x"),
            "?x");
  ASSERT_TRUE(SetAnsiCodePage(1251));
  EXPECT_EQ(AnsiToUtf8("\xC0\xFF"), "\xD0\x90\xD1\x8F");
  EXPECT_EQ(Utf8ToAnsi("\xD0\x90\xD1\x8F"), "\xC0\xFF");
}

// Between any two pages, a byte whose character both have goes to that
// character, as the system's converter maps it; the others are marked
// inexact. Asked twice, a pair gives the same table.
TEST_F(CodePageTest, TranslationsBetweenAnyTwoPagesAgreeWithIconv) {
  const struct {
    int cp;
    const char* name;
  } pages[] = {{1252, "CP1252"},  {1251, "CP1251"},      {437, "IBM437"},  {850, "IBM850"},
               {866, "IBM866"},   {852, "IBM852"},       {737, "CP737"},   {857, "IBM857"},
               {1250, "CP1250"},  {1253, "CP1253"},      {1257, "CP1257"}, {10000, "MACINTOSH"},
               {20866, "KOI8-R"}, {28592, "ISO-8859-2"}, {874, "CP874"}};
  for (const auto& from : pages) {
    for (const auto& to : pages) {
      SCOPED_TRACE(std::string(from.name) + " -> " + to.name);
      const PageTranslation* t = TranslationBetween(from.cp, to.cp);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t, TranslationBetween(from.cp, to.cp));
      EXPECT_EQ(t->identity, from.cp == to.cp);
      iconv_t cd = iconv_open(to.name, from.name);
      if (cd == reinterpret_cast<iconv_t>(-1)) continue;  // converter not installed
      for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x7F) continue;
        char in = static_cast<char>(b), out[4] = {};
        char* ip = &in;
        char* op = out;
        size_t il = 1, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const bool known = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == 3;
        if (known) {
          EXPECT_TRUE(t->exact[b]) << b;
          EXPECT_EQ(t->map[b], U(out[0])) << b;
        } else if (t->exact[b]) {
          // Bytes iconv leaves undefined may still share a character.
          EXPECT_EQ(TranslationBetween(to.cp, from.cp)->map[t->map[b]], b) << b;
        }
      }
      iconv_close(cd);
    }
  }
  // Multi-byte pages keep their bytes; there is no byte map to them.
  EXPECT_EQ(TranslationBetween(1252, 932), nullptr);
  EXPECT_EQ(TranslationBetween(65001, 437), nullptr);
  EXPECT_TRUE(TranslationBetween(932, 932)->identity);
  EXPECT_FALSE(IsKnownCodePage(12));
}

// UTF-8 into the ANSI page: every character one byte, those the page lacks
// and bytes that are no UTF-8 (stray continuations, over-long forms,
// surrogates, cut sequences) as "?", counted; the room is never exceeded.
TEST_F(CodePageTest, Utf8DecodesIntoTheAnsiPage) {
  const struct {
    int ansi;
    const char* in;
    const char* out;
    size_t lost;
  } cases[] = {
      {1252, "M\xC3\xBCller \xE2\x82\xAC", "M\xFCller \x80", 0},
      {1252, "\xD0\xA9", "?", 1},              // Щ is not in 1252
      {1251, "\xD0\xA9\xC3\xBC", "\xD9?", 1},  // ü is not in 1251
      {1252, "a\x80\x62", "a?b", 1},           // a stray continuation byte (then "b")
      {1252, "\xC0\xAF", "??", 2},             // an over-long "/"
      {1252, "\xED\xA0\x80", "???", 3},        // a surrogate
      {1252, "x\xE2\x82", "x??", 2},           // cut at the end
      {1252, "\xF0\x9F\x98\x80", "?", 1},      // beyond the pages' characters
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetAnsiCodePage(c.ansi));
    const std::string in = c.in;
    char out[16];
    size_t chars = 0, lost = 0;
    const size_t n = Utf8ToAnsiBuff(in.data(), in.size(), out, sizeof out, &chars, &lost);
    EXPECT_EQ(std::string(out, n), c.out) << c.in;
    EXPECT_EQ(chars, n) << c.in;
    EXPECT_EQ(lost, c.lost) << c.in;
  }
  char room[2];
  size_t chars = 0, lost = 0;
  EXPECT_EQ(Utf8ToAnsiBuff("abcd", 4, room, sizeof room, &chars, &lost), 2u);
  EXPECT_EQ(chars, 4u);
}

// The bytes iconv gives for UTF-8 text in a page ("" when it cannot).
std::string IconvFromUtf8(const char* page, const std::string& utf8) {
  iconv_t cd = iconv_open(page, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string out(utf8.size() * 2 + 4, '\0');
  char* ip = const_cast<char*>(utf8.data());
  char* op = out.data();
  size_t il = utf8.size(), ol = out.size();
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::string();
  out.resize(out.size() - ol);
  return out;
}

// Whether the bytes are whole characters of the page, by iconv.
bool WholeCharacters(const char* page, const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", page);
  std::string out(bytes.size() * 4 + 4, '\0');
  char* ip = const_cast<char*>(bytes.data());
  char* op = out.data();
  size_t il = bytes.size(), ol = out.size();
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
  iconv_close(cd);
  return ok;
}

// The East Asian pages: text goes to the bytes iconv gives and back, a cut
// never splits a character (also where a second byte looks like ASCII), and
// upper-casing leaves the second bytes of pairs alone.
TEST_F(CodePageTest, DoubleBytePagesConvertWholeCharacters) {
  const struct {
    int cp;
    const char* name;
    const char* utf8;
    const char* pair_with_ascii_trail;  // a character whose second byte is a-z
  } cases[] = {
      {932, "CP932", "日本語のテキスト ｶﾅ x", "ツ"},
      {936, "CP936", "中文文本 x", "漢"},
      {949, "CP949", "한국어 텍스트 x", ""},
      {950, "CP950", "繁體中文 x", "語"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    ASSERT_TRUE(IsKnownCodePage(c.cp));
    EXPECT_TRUE(IsMultiByteCodePage(c.cp));
    const std::string utf8 = c.utf8;
    const std::string want = IconvFromUtf8(c.name, utf8);
    ASSERT_FALSE(want.empty());
    std::string bytes(64, '\0');
    size_t chars = 0, lost = 0;
    bytes.resize(
        Utf8ToPageBuff(c.cp, utf8.data(), utf8.size(), bytes.data(), bytes.size(), &chars, &lost));
    EXPECT_EQ(bytes, want);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(PageToUtf8(c.cp, bytes), utf8);
    for (size_t room = 0; room <= bytes.size(); ++room) {
      const size_t fit = FitText(c.cp, bytes.data(), bytes.size(), room);
      EXPECT_LE(fit, room);
      EXPECT_GE(fit + 1, room) << room;  // at most one byte short
      EXPECT_TRUE(WholeCharacters(c.name, bytes.substr(0, fit))) << room;
      // Text cut after `room` bytes keeps the same whole characters.
      EXPECT_EQ(EndOfWholeCharacters(c.cp, bytes.data(), room), fit) << room;
      // Decoding into a short room writes whole characters too.
      std::string cut(room, '\0');
      const size_t n =
          Utf8ToPageBuff(c.cp, utf8.data(), utf8.size(), cut.data(), room, nullptr, nullptr);
      EXPECT_EQ(cut.substr(0, n), bytes.substr(0, fit)) << room;
    }
    ASSERT_NE(LeadBytesOf(c.cp), nullptr);
    EXPECT_TRUE(LeadBytesOf(c.cp)[static_cast<uint8_t>(bytes[0])]);
    EXPECT_FALSE(LeadBytesOf(c.cp)[static_cast<uint8_t>('x')]);
    // A character of another script is "?", counted.
    EXPECT_EQ(Utf8ToPageBuff(c.cp, "\xE0\xB8\x81", 3, bytes.data(), 4, &chars, &lost), 1u);  // Thai
    EXPECT_EQ(bytes[0], '?');
    EXPECT_EQ(lost, 1u);
    if (*c.pair_with_ascii_trail != 0) {
      ASSERT_TRUE(SetAnsiCodePage(c.cp));
      std::string text = IconvFromUtf8(c.name, std::string(c.pair_with_ascii_trail) + "a");
      const std::string upper = IconvFromUtf8(c.name, std::string(c.pair_with_ascii_trail) + "A");
      CharUpperBuff(text.data(), text.size());
      EXPECT_EQ(text, upper);
      CharLowerBuff(text.data(), text.size());
      EXPECT_EQ(text, IconvFromUtf8(c.name, std::string(c.pair_with_ascii_trail) + "a"));
      ASSERT_TRUE(SetAnsiCodePage(1252));
    }
  }
  // A lead byte at the end, or before a byte that makes no pair, shows as
  // U+FFFD and the next byte stays itself.
  EXPECT_EQ(PageToUtf8(932, "a\x83"), "a\xEF\xBF\xBD");
}

// UTF-8 as a table's page: cut at character boundaries, bad bytes shown as
// U+FFFD, only ASCII letters change case.
TEST_F(CodePageTest, Utf8PageCutsAtCharacterBoundaries) {
  const std::string text = "a\xC3\xA9\xE6\x97\xA5";  // a é 日
  const size_t want[] = {0, 1, 1, 3, 3, 3, 6};
  for (size_t room = 0; room <= 6; ++room) {
    EXPECT_EQ(FitText(kUtf8CodePage, text.data(), text.size(), room), want[room]) << room;
    EXPECT_EQ(EndOfWholeCharacters(kUtf8CodePage, text.data(), room), want[room]) << room;
  }
  EXPECT_EQ(LeadBytesOf(kUtf8CodePage), nullptr);
  EXPECT_EQ(LeadBytesOf(1252), nullptr);
  EXPECT_EQ(EndOfWholeCharacters(1252, "a\xC3", 2), 2u);
  EXPECT_EQ(PageToUtf8(kUtf8CodePage, text), text);
  EXPECT_EQ(PageToUtf8(kUtf8CodePage, "x\xC3"), "x\xEF\xBF\xBD");
  ASSERT_TRUE(SetAnsiCodePage(kUtf8CodePage));
  std::string s = "ab\xC3\xA9";
  CharUpperBuff(s.data(), s.size());
  EXPECT_EQ(s, "AB\xC3\xA9");
  EXPECT_EQ(Utf8ToAnsi("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");  // every character is there
  ASSERT_TRUE(SetAnsiCodePage(1252));
}

// The names .cpg files and users give pages.
TEST_F(CodePageTest, NamesOfPages) {
  const struct {
    const char* name;
    int cp;
  } cases[] = {
      {"UTF-8", kUtf8CodePage},
      {"utf8", kUtf8CodePage},
      {"UTF-8\r\n", kUtf8CodePage},
      {"CP1252", 1252},
      {"1252", 1252},
      {"ANSI 1251", 1251},
      {"Windows-1250", 1250},
      {"cp 852", 852},
      {"IBM850", 850},
      {"OEM 866", 866},
      {"ISO-8859-1", 28591},
      {"88591", 28591},
      {"ISO8859-2", 28592},
      {"8859-15", 28605},
      {"KOI8-R", 20866},
      {"Big5", 950},
      {"GBK", 936},
      {"Shift_JIS", 932},
      {"OEM", 437},
      {"ANSI", 1252},
      {"EBCDIC", 0},
      {"12", 0},
      {"", 0},
      {"CP1259", 0},
      {"8859-12", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageOfName(c.name), c.cp) << c.name;
  EXPECT_EQ(CodePageFileName(kUtf8CodePage), "UTF-8");
  EXPECT_EQ(CodePageFileName(28592), "ISO-8859-2");
  EXPECT_EQ(CodePageFileName(1258), "CP1258");
  for (int cp : {kUtf8CodePage, 28592, 1258, 20866})
    EXPECT_EQ(CodePageOfName(CodePageFileName(cp)), cp);
}

// Case mapping of the DOS and Windows pages beyond the two with tables of
// their own comes from the characters: Greek, Central European, Turkish.
TEST_F(CodePageTest, CaseMappingOfOtherPagesFollowsTheirLetters) {
  const struct {
    int cp;
    const char* name;
    const char* lower;
    const char* upper;
  } cases[] = {
      {737, "CP737", "αβγ", "ΑΒΓ"},           {852, "IBM852", "łódź", "ŁÓDŹ"},
      {1250, "CP1250", "řeřicha", "ŘEŘICHA"}, {1253, "CP1253", "ωμέγα", "ΩΜΈΓΑ"},
      {866, "IBM866", "щука", "ЩУКА"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    ASSERT_TRUE(SetAnsiCodePage(c.cp));
    std::string s = IconvFromUtf8(c.name, c.lower);
    ASSERT_FALSE(s.empty());
    CharUpperBuff(s.data(), s.size());
    EXPECT_EQ(s, IconvFromUtf8(c.name, c.upper));
    CharLowerBuff(s.data(), s.size());
    EXPECT_EQ(s, IconvFromUtf8(c.name, c.lower));
    EXPECT_TRUE(IsCharAlpha(s[0]));
  }
  ASSERT_TRUE(SetAnsiCodePage(437));
  EXPECT_FALSE(IsCharAlpha('\xC4'));  // ─ is no letter
  ASSERT_TRUE(SetAnsiCodePage(1252));
}

}  // namespace
}  // namespace qv::platform

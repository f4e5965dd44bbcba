// Code pages: the ANSI page that the engine works in and the OEM page that
// tables without a page of their own store text in, the translation between
// single-byte pages, the working page's case mapping and letter test, and the
// conversion of every supported page to and from UTF-8.
//
// The pages: DOS 437, 737, 775, 850, 852, 855, 857, 858, 860-866, 869, 874;
// Windows 1250-1258; Mac Roman (10000), Mac Cyrillic (10007), Mac Central
// European (10029), Mac Icelandic (10079); KOI8-R (20866), KOI8-U (21866);
// ISO 8859-1 to -9, -13 and -15 (28591-28599, 28603, 28605); the double-byte
// East Asian pages 932 (Shift-JIS), 936 (GBK), 949 (Unified Hangul) and 950
// (Big5); and UTF-8 (65001). The character of every byte (and byte pair) is
// taken from the system's converter (glibc iconv) when a page is first used;
// 1252, 1251, 437, 850 and 866 carry tables of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::platform {

constexpr int kUtf8CodePage = 65001;

// Defaults: ANSI 1252 and OEM 437. Either may be any supported page (a
// program that works on one table at a time works in that table's page).
// Returns false (and changes nothing) for an unsupported page.
bool SetAnsiCodePage(int cp);
bool SetOemCodePage(int cp);
int AnsiCodePage();
int OemCodePage();
// Chooses the pair for the user's language (850 for German, French, Italian,
// Spanish; 1251/866 for Russian; 1252/437 otherwise).
void SetCodePagesForLanguage(int primary_language);

// CharToOemBuffA / OemToCharBuffA: n bytes, src and dst may be the same.
void AnsiToOemBuff(const char* src, char* dst, size_t n);
void OemToAnsiBuff(const char* src, char* dst, size_t n);
std::string AnsiToOem(const std::string& s);
std::string OemToAnsi(const std::string& s);

// CharUpperA / CharLowerA / IsCharAlphaA on the ANSI page. In a double-byte
// page only single-byte characters change (the second byte of a pair is
// never taken for a letter by the Buff forms); in UTF-8 only ASCII letters.
char CharUpper(char c);
char CharLower(char c);
// CharUpperBuffA / CharLowerBuffA: n characters in place.
void CharUpperBuff(char* s, size_t n);
void CharLowerBuff(char* s, size_t n);
bool IsCharAlpha(char c);

// Conversion of ANSI-page text to UTF-8, for terminals and the GUI, and back.
std::string AnsiToUtf8(const std::string& s);
std::string Utf8ToAnsi(const std::string& s);

// Whether the page is supported (and its converter installed).
bool IsKnownCodePage(int cp);
// Whether a character of the page may take more than one byte (the East
// Asian pages and UTF-8).
bool IsMultiByteCodePage(int cp);

// The page a name stands for, as .cpg files and users write it: "UTF-8",
// "UTF8", "CP1252", "1252", "ANSI 1251", "Windows-1250", "IBM850",
// "ISO-8859-1", "88591", "KOI8-R", "Big5", "GBK", "Shift_JIS", "OEM" (the
// OEM page), "ANSI" (the ANSI page), without regard to case. 0 when the
// name names no supported page.
int CodePageOfName(const std::string& name);
// The name a .cpg file beside a table gives the page ("UTF-8", "ISO-8859-2",
// "KOI8-R", "CP1258", ...).
std::string CodePageFileName(int cp);

// The longest start of s[0, n) that fits `room` bytes without cutting a
// character of page cp in two (n itself when it fits).
size_t FitText(int cp, const char* s, size_t n, size_t room);
// The start of s[0, n) that holds whole characters of page cp, for text
// that was cut after n bytes: a lead byte without its second byte, or a
// UTF-8 sequence without all of its bytes, at the end is left out.
size_t EndOfWholeCharacters(int cp, const char* s, size_t n);
// The second byte of a pair is never below this in the double-byte pages,
// so no control character, digit or sign below it is ever part of a pair.
constexpr uint8_t kLowestTrailByte = 0x40;
// The bytes that start a pair in a double-byte page (256 flags); nullptr
// for every other page, in which no byte takes the next one with it.
const bool* LeadBytesOf(int cp);

// Translation of single-byte text from one supported page to another: each
// byte goes to the byte of the same character, a character the target page
// lacks to its plain letter or "?" (as AnsiToOem does). `exact[b]` tells
// whether byte b keeps its character.
struct PageTranslation {
  uint8_t map[256];
  bool exact[256];
  bool identity;    // every byte stays as it is (the same page)
  bool ascii_same;  // the bytes below 0x80 stay as they are
};
// The translation between two pages, built on first use and kept; nullptr
// when either page is not supported, or when the pages differ and either
// is a multi-byte one (its text keeps its bytes).
const PageTranslation* TranslationBetween(int from_cp, int to_cp);

// Text of a supported page as UTF-8 (for messages and reports); the
// second form appends to *out, whose room is kept from call to call. A
// byte the page leaves undefined, and a broken double-byte or UTF-8
// sequence, shows as U+FFFD.
std::string PageToUtf8(int cp, const std::string& s);
void AppendPageUtf8(int cp, const char* s, size_t n, std::string* out);

// Decodes UTF-8 into page cp: writes at most `room` bytes to `out` and
// answers how many, never cutting a character in two (once one does not
// fit, nothing more is written). A character the page lacks, and every byte
// that does not start a well-formed sequence, becomes "?" and is counted in
// *lost. *chars receives the characters decoded (also those not written).
size_t Utf8ToPageBuff(int cp, const char* src, size_t n, char* out, size_t room, size_t* chars,
                      size_t* lost);
// The same into the ANSI page.
size_t Utf8ToAnsiBuff(const char* src, size_t n, char* out, size_t room, size_t* chars,
                      size_t* lost);

}  // namespace qv::platform

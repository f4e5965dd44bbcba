// Single-byte code pages: the ANSI page that the engine works in and the OEM
// page that tables store text in, with the translation between them and the
// ANSI page's case mapping and letter test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::platform {

// Defaults: ANSI 1252 and OEM 437. Supported: ANSI 1252, 1251; OEM 437, 850, 866.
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

// CharUpperA / CharLowerA / IsCharAlphaA on the ANSI page.
char CharUpper(char c);
char CharLower(char c);
// CharUpperBuffA / CharLowerBuffA: n characters in place.
void CharUpperBuff(char* s, size_t n);
void CharLowerBuff(char* s, size_t n);
bool IsCharAlpha(char c);

// Conversion of ANSI-page text to UTF-8, for terminals and the GUI, and back.
std::string AnsiToUtf8(const std::string& s);
std::string Utf8ToAnsi(const std::string& s);

// Whether the page is one of the supported ANSI or OEM pages.
bool IsKnownCodePage(int cp);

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
// when either page is not supported.
const PageTranslation* TranslationBetween(int from_cp, int to_cp);

// Text of a supported page as UTF-8 (for messages and reports); the
// second form appends to *out, whose room is kept from call to call.
std::string PageToUtf8(int cp, const std::string& s);
void AppendPageUtf8(int cp, const char* s, size_t n, std::string* out);

// Decodes UTF-8 into the ANSI page: writes at most `room` bytes to `out`
// and answers how many. Each character becomes one byte; a character the
// ANSI page lacks, and every byte that does not start a well-formed
// sequence, becomes "?" and is counted in *lost. *chars receives the
// characters decoded (those beyond `room` are counted but not written).
size_t Utf8ToAnsiBuff(const char* src, size_t n, char* out, size_t room, size_t* chars,
                      size_t* lost);

}  // namespace qv::platform

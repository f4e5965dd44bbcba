// Single-byte code pages: the ANSI page that the engine works in and the OEM
// page that tables store text in, with the translation between them and the
// ANSI page's case mapping and letter test.
#pragma once

#include <cstddef>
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
bool IsCharAlpha(char c);

// Conversion of ANSI-page text to UTF-8, for terminals and the GUI, and back.
std::string AnsiToUtf8(const std::string& s);
std::string Utf8ToAnsi(const std::string& s);

}  // namespace qv::platform

// Text helpers: trimming, case conversion in the ANSI code page, counting and
// finding substrings, option words of command texts, OEM/ANSI conversion.
// Positions count from 1, as the command texts are described.
#pragma once

#include <string>

namespace qv {

// Remove characters with codes below 33 (blanks and control characters).
std::string AllTrim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);

// Case conversion and letter test of the ANSI code page (accented letters
// included).
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);
std::string AnsiUpper(const std::string& s);
std::string AnsiLower(const std::string& s);
// Whether the first character is a letter; false for an empty text.
bool IsAlphaText(const std::string& s);

// Non-overlapping occurrences of pattern in text, from the left; 0 when either
// is empty.
int CountOf(const std::string& pattern, const std::string& text);
// Position (from 1) of the k-th non-overlapping occurrence; 0 when there are
// fewer, when k < 1 or when the pattern is empty.
int NthPos(int k, const std::string& pattern, const std::string& text);
// n copies of c; empty for n <= 0.
std::string Replicate(char c, int n);

// Removes every whole-word occurrence of option (given with its leading
// blank, " EXCLUSIVE") from the command text, which is upper-cased and
// trimmed in any case. Answers whether an occurrence was removed.
bool RemoveOption(const std::string& option, std::string& text);
// The same, and the characters removed from text are removed at the same
// places from `as_written`, the text before upper-casing (same length), which
// is trimmed alike: the options are found in upper case while the rest keeps
// the case it was written in.
bool RemoveOption(const std::string& option, std::string& text, std::string& as_written);

// Character by character between the ANSI and OEM code pages; the length
// never changes.
std::string AnsiToOem(const std::string& s);
std::string OemToAnsi(const std::string& s);

}  // namespace qv

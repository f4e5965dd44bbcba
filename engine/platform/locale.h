// Regional settings of the user: language, short date format and separators.
// Each is read from the process locale and can be fixed by a setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv::platform {

struct LanguageId {
  int primary = 9;  // LANG_ENGLISH
  int sub = 1;      // SUBLANG_ENGLISH_US
  // The 16-bit identifier: primary language in the low 10 bits.
  uint16_t Value() const { return static_cast<uint16_t>(primary | (sub << 10)); }
};
// From LC_ALL, then LC_MESSAGES, then LANG ("de_DE.UTF-8" -> 7/1, "en_GB" ->
// 9/2, "fr_CA" -> 12/3, "ru" -> 25/1, C/POSIX -> 9/1).
LanguageId GetUserDefaultLangID();
void SetUserLanguageOverride(std::optional<LanguageId> id);
// Parses a locale name the same way (exposed for tests).
LanguageId LanguageFromLocaleName(const std::string& name);

// The run time's short date format in Windows pattern letters ("MM/dd/yy",
// "dd.MM.yyyy"), its date separator and the decimal and thousands separators.
// Initially derived from LC_TIME / LC_NUMERIC; the setters replace them.
std::string ShortDateFormat();
char DateSeparator();
char DecimalSeparator();
char ThousandSeparator();
void SetShortDateFormat(const std::string& fmt);
void SetDateSeparator(char c);
void SetDecimalSeparator(char c);
void SetThousandSeparator(char c);
// Forgets the settings and derives them from the locale again.
void ResetRegionalSettings();
// Converts a strftime date pattern ("%d.%m.%Y") to Windows letters ("dd.MM.yyyy").
std::string WindowsDatePattern(const std::string& strftime_fmt);

}  // namespace qv::platform

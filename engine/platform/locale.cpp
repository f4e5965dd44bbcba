// The user's language and regional settings, read from the environment's
// locale (not the process's current one, which a program may never set).
#include "engine/platform/locale.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine/core/engine.h"
#include "engine/platform/codepage.h"

namespace qv::platform {

namespace {

// Several codes may share one number: "no", "nb" and "nn" all give 20, and "hr", "sr" and "bs"
// give 26. Codes stand in lower case because LanguageFromLocaleName folds its input to lower case
// and then compares exactly.
struct LanguageCode {
  const char* code;
  int primary;
};

// Primary language numbers of the languages a locale name may carry.
const LanguageCode kLanguages[] = {
    {"ar", 1},  {"bg", 2},  {"ca", 3},  {"zh", 4},  {"cs", 5},  {"da", 6},  {"de", 7},  {"el", 8},
    {"en", 9},  {"es", 10}, {"fi", 11}, {"fr", 12}, {"he", 13}, {"hu", 14}, {"is", 15}, {"it", 16},
    {"ja", 17}, {"ko", 18}, {"nl", 19}, {"no", 20}, {"nb", 20}, {"nn", 20}, {"pl", 21}, {"pt", 22},
    {"rm", 23}, {"ro", 24}, {"ru", 25}, {"hr", 26}, {"sr", 26}, {"bs", 26}, {"sk", 27}, {"sq", 28},
    {"sv", 29}, {"th", 30}, {"tr", 31}, {"ur", 32}, {"id", 33}, {"uk", 34}, {"be", 35}, {"sl", 36},
    {"et", 37}, {"lv", 38}, {"lt", 39}, {"fa", 41}, {"vi", 42}, {"hy", 43}, {"az", 44}, {"eu", 45},
    {"mk", 47}, {"af", 54}, {"ka", 55}, {"fo", 56}, {"hi", 57}, {"ms", 62}, {"kk", 63}, {"sw", 65},
};

// Keyed by language as well as territory, since the same territory has a different number under
// each language: "CH" is 2 under 7 (de), 4 under 12 (fr) and 2 under 16 (it).
struct Territory {
  int primary;
  const char* territory;
  int sub;
};

// Sublanguages that differ from the default 1.
const Territory kTerritories[] = {
    {9, "US", 1},   {9, "GB", 2},   {9, "AU", 3},   {9, "CA", 4},   {9, "NZ", 5},   {9, "IE", 6},
    {9, "ZA", 7},   {9, "JM", 8},   {9, "BZ", 10},  {9, "TT", 11},  {9, "ZW", 12},  {9, "PH", 13},
    {9, "IN", 16},  {9, "SG", 18},  {7, "CH", 2},   {7, "AT", 3},   {7, "LU", 4},   {7, "LI", 5},
    {12, "BE", 2},  {12, "CA", 3},  {12, "CH", 4},  {12, "LU", 5},  {12, "MC", 6},  {10, "ES", 3},
    {10, "MX", 2},  {10, "GT", 4},  {10, "CR", 5},  {10, "PA", 6},  {10, "DO", 7},  {10, "VE", 8},
    {10, "CO", 9},  {10, "PE", 10}, {10, "AR", 11}, {10, "EC", 12}, {10, "CL", 13}, {10, "UY", 14},
    {10, "PY", 15}, {10, "BO", 16}, {10, "SV", 17}, {10, "HN", 18}, {10, "NI", 19}, {10, "PR", 20},
    {10, "US", 21}, {16, "CH", 2},  {19, "BE", 2},  {22, "BR", 1},  {22, "PT", 2},  {29, "FI", 2},
    {4, "TW", 1},   {4, "CN", 2},   {4, "HK", 3},   {4, "SG", 4},   {4, "MO", 5},   {20, "NO", 1},
    {25, "RU", 1},  {25, "MD", 2},
};

// The regional settings of the current engine: those derived from the
// language once, and those the application set.
struct RegionalState {
  // Kept apart from the settings below: ResetRegionalSettings leaves it in place.
  std::optional<LanguageId> language_override;

  // False until a getter first needs a derived value; until then the four fields below hold only
  // their defaults.
  bool regional_derived = false;
  std::string short_date_format = "MM/dd/yy";
  char date_separator = '/';
  char decimal_separator = '.';
  char thousand_separator = ',';

  // Each of these hides its derived counterpart independently of the others. Being optional, they
  // can hold any value, even an empty format, and still count as set.
  std::optional<std::string> set_short_date_format;
  std::optional<char> set_date_separator;
  std::optional<char> set_decimal_separator;
  std::optional<char> set_thousand_separator;
};
RegionalState& Regional() {
  return EngineState<RegionalState, EnginePart::kLocale>();
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A locale's separator is UTF-8 text; the engine wants one ANSI byte.
char SeparatorFromLocale(const char* text, char fallback) {
  // The C locale has an empty group separator, so its thousands separator comes out as the
  // fallback ','.
  if (!text || !*text) return fallback;
  std::string ansi = Utf8ToAnsi(text);
  // Anything but a single byte, or a '?', counts as having no ANSI form. The two bytes compared
  // below lead every character from U+2000 to U+203F, so U+202F (E2 80 AF) becomes a plain space.
  if (ansi.size() != 1 || ansi[0] == '?') {
    // Narrow or thin spaces used as group separators have no ANSI form.
    return std::strncmp(text, "\xE2\x80", 2) == 0 ? ' ' : fallback;
  }
  return ansi[0];
}

// Gives the first character that is neither a pattern letter nor a space: "dd.MM.yyyy" gives '.',
// and so does "d. M. yyyy". A pattern such as "dd MMM yyyy" has none and gives '/'.
char SeparatorOfDatePattern(const std::string& pattern) {
  for (char c : pattern) {
    if (c == 'd' || c == 'M' || c == 'y' || c == ' ') continue;
    return c;
  }
  return '/';
}

// What the environment's locale says of dates and numbers.
struct LocaleFacts {
  std::string short_date_format = "MM/dd/yy";
  char date_separator = '/';
  char decimal_separator = '.';
  char thousand_separator = ',';
};

LocaleFacts ReadLocaleFacts() {
  LocaleFacts facts;
  // The empty name selects the locale from the environment, and the separate locale object leaves
  // the process's own locale unchanged.
  locale_t loc = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  // An environment that names a locale not installed makes the first call fail. The C locale then
  // stands in; if that fails too, the defaults in LocaleFacts are returned.
  if (loc == static_cast<locale_t>(0))
    loc = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  if (loc != static_cast<locale_t>(0)) {
    const char* dfmt = nl_langinfo_l(D_FMT, loc);
    if (dfmt && *dfmt) {
      std::string pattern = WindowsDatePattern(dfmt);
      // A pattern made only of conversions without a counterpart comes out empty; format and
      // separator then both keep their defaults, so the two still agree.
      if (!pattern.empty()) {
        facts.short_date_format = pattern;
        facts.date_separator = SeparatorOfDatePattern(pattern);
      }
    }
    facts.decimal_separator = SeparatorFromLocale(nl_langinfo_l(RADIXCHAR, loc), '.');
    facts.thousand_separator = SeparatorFromLocale(nl_langinfo_l(THOUSEP, loc), ',');
    // The strings from nl_langinfo_l belong to the locale object, so this must come after the last
    // use of them; by now facts holds copies.
    freelocale(loc);
  }
  return facts;
}

// Loading a locale reads its files under the C library's locale lock: the
// engines of a parallel pass, which all start at once, share the facts
// read for the same environment instead of each loading the locale again.
LocaleFacts CurrentLocaleFacts() {
  // The key of the cache below: every value is closed by a zero byte, so that "de" in LC_TIME and
  // "de" in LC_NUMERIC give different keys. LOCPATH is included because it can lead the same
  // locale name to other files. An unset variable counts as an empty one.
  std::string environment;
  for (const char* var : {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LANG", "LOCPATH"}) {
    const char* v = getenv(var);
    environment += v != nullptr ? v : "";
    environment += '\0';
  }
  static std::mutex mutex;
  static std::optional<std::pair<std::string, LocaleFacts>> last;
  std::lock_guard<std::mutex> lock(mutex);
  // The read happens with the mutex held, so engines that arrive together wait for one load. Only
  // the latest environment is remembered: after a ResetRegionalSettings with the same variables,
  // the facts come from here and not from the locale files.
  if (!last || last->first != environment) last.emplace(environment, ReadLocaleFacts());
  return last->second;
}

// Writes only the derived fields, so values the application set survive. The flag is raised last,
// once all four fields are filled.
void DeriveRegionalSettings() {
  const LocaleFacts facts = CurrentLocaleFacts();
  Regional().short_date_format = facts.short_date_format;
  Regional().date_separator = facts.date_separator;
  Regional().decimal_separator = facts.decimal_separator;
  Regional().thousand_separator = facts.thousand_separator;
  Regional().regional_derived = true;
}

// Must run before a derived field is read; after the first time it costs only the test of the
// flag.
void Derived() {
  if (!Regional().regional_derived) DeriveRegionalSettings();
}

}  // namespace

LanguageId LanguageFromLocaleName(const std::string& name) {
  LanguageId id;  // English, United States
  // Drops the character set and the modifier: "de_CH.UTF-8" becomes "de_CH", which splits into
  // "de" and "CH" and gives 7/2.
  std::string n = name.substr(0, name.find_first_of(".@"));
  if (n.empty() || n == "C" || n == "POSIX") return id;
  size_t sep = n.find_first_of("_-");
  std::string lang = n.substr(0, sep);
  std::string territory = sep == std::string::npos ? "" : n.substr(sep + 1);
  for (char& c : lang) c = LowerAscii(c);
  for (char& c : territory) c = UpperAscii(c);
  const LanguageCode* found = nullptr;
  for (const LanguageCode& l : kLanguages)
    if (lang == l.code) found = &l;
  // An unknown language gives 9/1 whatever its territory is.
  if (!found) return id;
  id.primary = found->primary;
  // Stays 1 when the territory is absent or not in the table, so "de" and "de_DE" both give 7/1,
  // while "es_ES" is listed and gives 10/3.
  id.sub = 1;
  for (const Territory& t : kTerritories)
    if (t.primary == id.primary && territory == t.territory) id.sub = t.sub;
  return id;
}

// The environment is read again at each call, unlike the date and number settings.
LanguageId GetUserDefaultLangID() {
  if (Regional().language_override) return *Regional().language_override;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(var);
    // An empty variable is passed over as if unset, but the first one with text decides even when
    // its language is unknown: LC_ALL=xx gives 9/1 without a look at LANG.
    if (v && *v) return LanguageFromLocaleName(v);
  }
  return LanguageId{};
}

// An empty optional removes the override and lets the environment decide again.
void SetUserLanguageOverride(std::optional<LanguageId> id) {
  Regional().language_override = id;
}

// A format that was set is returned before Derived() is called, so it costs no locale load. The
// three getters below work the same way.
std::string ShortDateFormat() {
  if (Regional().set_short_date_format) return *Regional().set_short_date_format;
  Derived();
  return Regional().short_date_format;
}

char DateSeparator() {
  if (Regional().set_date_separator) return *Regional().set_date_separator;
  Derived();
  return Regional().date_separator;
}

char DecimalSeparator() {
  if (Regional().set_decimal_separator) return *Regional().set_decimal_separator;
  Derived();
  return Regional().decimal_separator;
}

char ThousandSeparator() {
  if (Regional().set_thousand_separator) return *Regional().set_thousand_separator;
  Derived();
  return Regional().thousand_separator;
}

// Stores the text unchecked and leaves DateSeparator() alone: after setting "dd.MM.yyyy" the
// separator is still the one set or derived before.
void SetShortDateFormat(const std::string& fmt) {
  Regional().set_short_date_format = fmt;
}
void SetDateSeparator(char c) {
  Regional().set_date_separator = c;
}
void SetDecimalSeparator(char c) {
  Regional().set_decimal_separator = c;
}
void SetThousandSeparator(char c) {
  Regional().set_thousand_separator = c;
}

// Nothing is read here; clearing the flag makes the next getter that needs a derived value fetch
// it.
void ResetRegionalSettings() {
  Regional().set_short_date_format.reset();
  Regional().set_date_separator.reset();
  Regional().set_decimal_separator.reset();
  Regional().set_thousand_separator.reset();
  Regional().regional_derived = false;
}

// Copies literal text and replaces each conversion by its letters: "%-d/%m/%y" gives "d/MM/yy".
std::string WindowsDatePattern(const std::string& f) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // Skip the padding flags and the E/O modifiers of glibc conversions.
    size_t j = i + 1;
    while (j < f.size() && std::strchr("-_0^#", f[j])) ++j;
    while (j < f.size() && (f[j] == 'E' || f[j] == 'O')) ++j;
    // A pattern that ends inside a conversion loses that piece: "%d%" gives "dd".
    if (j >= f.size()) break;
    // Only the first character after '%' is looked at: in "%-d" it is '-', giving "d"; in "%Od" it
    // is the modifier 'O', giving "dd".
    bool unpadded = j > i + 1 && (f[i + 1] == '-' || f[i + 1] == '_');
    switch (f[j]) {
      case 'd':
        out += unpadded ? "d" : "dd";
        break;
      // strftime pads this day with a space, not a zero, hence the single letter.
      case 'e':
        out += "d";
        break;
      case 'm':
        out += unpadded ? "M" : "MM";
        break;
      case 'y':
        out += "yy";
        break;
      case 'Y':
        out += "yyyy";
        break;
      case 'b':
      case 'h':
        out += "MMM";
        break;
      case 'B':
        out += "MMMM";
        break;
      case 'a':
        out += "ddd";
        break;
      case 'A':
        out += "dddd";
        break;
      case 'D':
        out += "MM/dd/yy";
        break;
      case 'F':
        out += "yyyy-MM-dd";
        break;
      case '%':
        out += '%';
        break;
      case 'n':
        out += ' ';
        break;
      case 't':
        out += ' ';
        break;
      default:
        break;  // no counterpart in a short date
    }
    // j stands on the conversion letter; the loop's own ++i then steps past it.
    i = j;
  }
  return out;
}

}  // namespace qv::platform

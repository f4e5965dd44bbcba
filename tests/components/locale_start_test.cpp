// The engine's start under real locales (Debian's locales-all): the date
// layout and century, the separators, the code pages and the language of
// month and day names that follow from LANG, as a program started by a
// German, French, British or Russian user gets them.
#include <cstdlib>
#include <optional>
#include <string>

#include "components/engine.h"
#include "engine/platform/codepage.h"
#include "engine/platform/locale.h"
#include "engine/services/dates.h"
#include "engine/services/numbers.h"
#include "tests/support/engine_test.h"

namespace {

class LocaleStartTest : public qvtest::EngineTest<qvtest::WholeEngine> {
 protected:
  void TearDown() override {
    unsetenv("LC_ALL");
    qv::platform::ResetRegionalSettings();
    qv::platform::SetUserLanguageOverride(std::nullopt);
    EngineTest::TearDown();
  }
};

TEST_F(LocaleStartTest, TheUsersLocaleDecidesDatesSeparatorsAndCodePages) {
  const struct {
    const char* locale;
    const char* short_format;  // the system's, in Windows letters
    int code;
    bool century;
    char decimal, thousands;
    int ansi, oem;
    const char* dtoc;  // 31 December 1999
    const char* month;
    const char* day;
  } cases[] = {
      {"de_DE.UTF-8", "dd.MM.yyyy", 5, true, ',', '.', 1252, 850, "31.12.1999", "Dezember ",
       "Freitag   "},
      // The layout follows the short date format: dd/MM is code 2, whose
      // names are English.
      {"fr_FR.UTF-8", "dd/MM/yyyy", 2, true, ',', ' ', 1252, 850, "31/12/1999", "December ",
       "Friday   "},
      {"en_GB.UTF-8", "dd/MM/yy", 2, false, '.', ',', 1252, 437, "31/12/99", "December ",
       "Friday   "},
      // dd.MM is code 5 for every language; the code pages are Russian.
      {"ru_RU.UTF-8", "dd.MM.yyyy", 5, true, ',', ' ', 1251, 866, "31.12.1999", "Dezember ",
       "Freitag   "},
      {"C.UTF-8", "MM/dd/yy", 0, false, '.', ',', 1252, 437, "12/31/99", "December ", "Friday   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    qv::EngineShutdown();
    setenv("LC_ALL", c.locale, 1);
    qv::platform::SetUserLanguageOverride(std::nullopt);
    qv::platform::ResetRegionalSettings();
    qv::EngineStart();
    EXPECT_EQ(qv::platform::ShortDateFormat(), c.short_format);
    EXPECT_EQ(qv::Dates().DateFormatCode, c.code);
    EXPECT_EQ(qv::Dates().CenturyOn, c.century);
    EXPECT_EQ(qv::Numbers().DecimalChar, c.decimal);
    EXPECT_EQ(qv::Numbers().ThousandsChar, c.thousands);
    EXPECT_EQ(qv::platform::AnsiCodePage(), c.ansi);
    EXPECT_EQ(qv::platform::OemCodePage(), c.oem);
    const std::string text = qv::DayNumberToText(qv::DateToDayNumber(1999, 12, 31));
    EXPECT_EQ(text, c.dtoc);
    EXPECT_EQ(qv::MonthName(text), c.month);
    EXPECT_EQ(qv::DayName(text), c.day);
    EXPECT_EQ(qv::TextToDayNumber(text), qv::DateToDayNumber(1999, 12, 31));
    // Typed numbers follow the separators: "1.234,5" in German, "1,234.5" in English.
    EXPECT_EQ(qv::TextToReal(c.decimal == ',' ? "1.234,5" : "1,234.5"), 1234.5);
  }
}

}  // namespace

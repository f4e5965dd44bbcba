// The user's language and the regional settings.
#include "engine/platform/locale.h"
#include "tests/support/engine_test.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace qv::platform {
namespace {

// Saves the locale variables and restores them (and the settings) afterwards.
class LocaleTest : public qvtest::EngineTest<> {
 protected:
  // The base fixture starts first and ends last, so the variables change only while it is up.
  // Every test then begins with none of the five set, whatever the machine's own locale.
  void SetUp() override {
    EngineTest::SetUp();
    for (const char* v : kVars) {
      const char* value = getenv(v);
      // A variable that was unset gets no entry, which lets TearDown tell it from one set to an
      // empty string. The value is copied because unsetenv may end the life of getenv's pointer.
      if (value) saved_[v] = value;
      unsetenv(v);
    }
  }
  void TearDown() override {
    for (const char* v : kVars) {
      auto it = saved_.find(v);
      if (it == saved_.end())
        unsetenv(v);
      else
        setenv(v, it->second.c_str(), 1);
    }
    EngineTest::TearDown();
  }
  // A test that sets a variable missing from this list would leave it set for the tests after it.
  static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LC_TIME", "LC_NUMERIC"};
  std::map<std::string, std::string> saved_;
};

TEST_F(LocaleTest, LanguageFromLocaleNames) {
  const struct {
    const char* name;
    int primary, sub;
  } cases[] = {
      {"de_DE.UTF-8", 7, 1},
      {"de_AT@euro", 7, 3},
      {"de", 7, 1},
      {"en_US", 9, 1},
      {"en_GB.ISO-8859-1", 9, 2},
      {"fr_CA", 12, 3},
      {"fr_FR.UTF-8", 12, 1},
      {"ru", 25, 1},
      {"ru_RU.KOI8-R", 25, 1},
      {"es_ES", 10, 3},
      {"pt_BR", 22, 1},
      {"it_CH", 16, 2},
      {"C", 9, 1},
      {"POSIX", 9, 1},
      {"C.UTF-8", 9, 1},
      {"", 9, 1},
      {"xx_YY", 9, 1},
      {"DE_de", 7, 1},
  };
  // The codeset after a dot and the modifier after @ do not count, nor does letter case: DE_de
  // gives 7/1 like de_DE. A bare language gets sub 1, while C, POSIX, an empty name and an unknown
  // one fall back to 9/1.
  for (const auto& c : cases) {
    LanguageId id = LanguageFromLocaleName(c.name);
    EXPECT_EQ(id.primary, c.primary) << c.name;
    EXPECT_EQ(id.sub, c.sub) << c.name;
  }
}

// Each step adds a stronger source and leaves the weaker ones set: LANG, then LC_MESSAGES, then
// LC_ALL, then the override. The answer must follow each change at once, without a reset.
TEST_F(LocaleTest, UserLanguageFromTheEnvironmentInOrder) {
  EXPECT_EQ(GetUserDefaultLangID().primary, 9);  // nothing set
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(GetUserDefaultLangID().primary, 7);
  setenv("LC_MESSAGES", "fr_CA", 1);
  EXPECT_EQ(GetUserDefaultLangID().primary, 12);
  EXPECT_EQ(GetUserDefaultLangID().sub, 3);
  setenv("LC_ALL", "ru_RU", 1);
  EXPECT_EQ(GetUserDefaultLangID().primary, 25);
  setenv("LC_ALL", "", 1);  // empty counts as unset
  EXPECT_EQ(GetUserDefaultLangID().primary, 12);
  SetUserLanguageOverride(LanguageId{9, 2});
  EXPECT_EQ(GetUserDefaultLangID().primary, 9);
  EXPECT_EQ(GetUserDefaultLangID().sub, 2);
  SetUserLanguageOverride(std::nullopt);
  EXPECT_EQ(GetUserDefaultLangID().primary, 12);
}

// Unpadded %e and %-m become single letters, the E modifier in %Ey is dropped, and %D and %F are
// expanded to full patterns.
TEST_F(LocaleTest, DatePatternsInWindowsLetters) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%m/%d/%y", "MM/dd/yy"},   {"%d.%m.%Y", "dd.MM.yyyy"}, {"%Y-%m-%d", "yyyy-MM-dd"},
      {"%d/%m/%Y", "dd/MM/yyyy"}, {"%D", "MM/dd/yy"},         {"%F", "yyyy-MM-dd"},
      {"%e.%-m.%Y", "d.M.yyyy"},  {"%d.%m.%Ey", "dd.MM.yy"},  {"%d %b %Y", "dd MMM yyyy"},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsDatePattern(c.in), c.out) << c.in;
}

TEST_F(LocaleTest, CLocaleGivesUsDefaultsAndSettersReplaceThem) {
  setenv("LC_ALL", "C", 1);
  ResetRegionalSettings();
  EXPECT_EQ(ShortDateFormat(), "MM/dd/yy");
  EXPECT_EQ(DateSeparator(), '/');
  EXPECT_EQ(DecimalSeparator(), '.');
  EXPECT_EQ(ThousandSeparator(), ',');
  // All four are set before any is read back, so a setter that disturbed another's value would
  // show.
  SetShortDateFormat("dd.MM.yyyy");
  SetDateSeparator('.');
  SetDecimalSeparator(',');
  SetThousandSeparator('.');
  EXPECT_EQ(ShortDateFormat(), "dd.MM.yyyy");
  EXPECT_EQ(DateSeparator(), '.');
  EXPECT_EQ(DecimalSeparator(), ',');
  EXPECT_EQ(ThousandSeparator(), '.');
  // LC_ALL is still C, so dropping the set values brings the first defaults back.
  ResetRegionalSettings();
  EXPECT_EQ(ShortDateFormat(), "MM/dd/yy");
  EXPECT_EQ(DecimalSeparator(), '.');
}

TEST_F(LocaleTest, EachEnvironmentGivesItsOwnSettingsAgainAndAgain) {
  // What a locale says is read once for each environment: a changed
  // variable is read anew, and a return to an earlier environment gives
  // its settings again.
  struct Case {
    const char* lc_all;
    const char* lc_time;
    const char* date_format;
    char decimal;
  } cases[] = {
      {"de_DE.UTF-8", nullptr, "dd.MM.yyyy", ','}, {"C", nullptr, "MM/dd/yy", '.'},
      {"de_DE.UTF-8", nullptr, "dd.MM.yyyy", ','}, {"en_GB.UTF-8", nullptr, "dd/MM/yy", '.'},
      {nullptr, "de_DE.UTF-8", "dd.MM.yyyy", '.'},  // the dates' locale alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lc_time ? c.lc_time : "-"));
    if (c.lc_all)
      setenv("LC_ALL", c.lc_all, 1);
    else
      unsetenv("LC_ALL");
    // The last case needs LC_ALL unset, as it would outrank LC_TIME. The decimal separator stays
    // '.' there because LC_TIME governs dates only.
    if (c.lc_time)
      setenv("LC_TIME", c.lc_time, 1);
    else
      unsetenv("LC_TIME");
    ResetRegionalSettings();
    EXPECT_EQ(ShortDateFormat(), c.date_format);
    EXPECT_EQ(DecimalSeparator(), c.decimal);
  }
}

}  // namespace
}  // namespace qv::platform

// A fixed regional state for tests that depend on today's date and the
// user's language: 7 March 2024, US English, short dates MM/dd/yy.
#pragma once

#include <optional>

#include "engine/platform/clock.h"
#include "engine/platform/locale.h"

namespace qvtest {

inline void FixRegionalState() {
  qv::platform::SystemTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 7;
  qv::platform::SetLocalTimeOverride(t);
  qv::platform::SetUserLanguageOverride(qv::platform::LanguageId{9, 1});
  qv::platform::SetShortDateFormat("MM/dd/yy");
}

inline void ReleaseRegionalState() {
  qv::platform::ResetRegionalSettings();
  qv::platform::SetUserLanguageOverride(std::nullopt);
  qv::platform::SetLocalTimeOverride(std::nullopt);
}

}  // namespace qvtest

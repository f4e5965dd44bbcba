#include "engine/services/start.h"

#include "engine/platform/codepage.h"
#include "engine/platform/locale.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"

namespace qv {

void StartServices() {
  ResetErrorState();
  CenturyOn = false;
  // The code pages of the user's language (850 for the western European
  // languages, 1251/866 for Russian), as the system would have them.
  platform::SetCodePagesForLanguage(platform::GetUserDefaultLangID().primary);
  DateFormatFromLanguage();
  // The window for two-digit years runs from 70 years ago to 29 years ahead.
  CenturyPivot = static_cast<uint16_t>(GetToday().year - 70);
}

}  // namespace qv

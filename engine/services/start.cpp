#include "engine/services/start.h"

#include "engine/platform/codepage.h"
#include "engine/platform/locale.h"
#include "engine/services/dates.h"
#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/services/numbers.h"

namespace qv {

void ResetServicesSettings() {
  ResetErrorState();
  Dates().DateFormatCode = 0;
  Dates().CenturyOn = false;
  Dates().CenturyPivot = 1900;
  Numbers().DecimalChar = '.';
  Numbers().ThousandsChar = ',';
  FileNames().EraseFailures.clear();
}

void StartServices() {
  ResetServicesSettings();
  // The code pages of the user's language (850 for the western European
  // languages, 1251/866 for Russian), as the system would have them.
  platform::SetCodePagesForLanguage(platform::GetUserDefaultLangID().primary);
  DateFormatFromLanguage();
  // The window for two-digit years runs from 70 years ago to 29 years ahead.
  Dates().CenturyPivot = static_cast<uint16_t>(GetToday().year - 70);
}

}  // namespace qv

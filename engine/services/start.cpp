#include "engine/services/start.h"

#include "engine/services/dates.h"
#include "engine/services/errors.h"

namespace qv {

void StartServices() {
  ResetErrorState();
  CenturyOn = false;
  DateFormatFromLanguage();
  // The window for two-digit years runs from 70 years ago to 29 years ahead.
  CenturyPivot = static_cast<uint16_t>(GetToday().year - 70);
}

}  // namespace qv

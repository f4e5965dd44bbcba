// The services' part of the engine start.
#pragma once

namespace qv {

// Puts every setting of the engine services back to its initial value: the
// error state, the date layout and the two-digit-year window, the number
// separators, the list of files an erase could not remove.
void ResetServicesSettings();

// Resets the services' settings, then chooses the date layout, the code pages
// and the two-digit-year window from the user's language and today's date.
void StartServices();

}  // namespace qv

// The services' part of the engine start.
#pragma once

namespace qv {

// Resets the error state and chooses the date layout, the separators and the
// two-digit-year window from the user's language and today's date.
void StartServices();

}  // namespace qv

/*
 * Runs a field search in the table engine's work area, then brings the dataset to where the engine
 * stopped; Locate passes the loPartialKey option on inverted, so leaving it out sets LocateFields'
 * last argument.
 */
#include "components/qvcdataset.h"

#include "engine/table/locate.h"
#include "engine/table/navigation.h"

namespace qv {

bool TQvCDataSet::Locate(const std::string& key_fields, const std::vector<std::string>& key_values,
                         unsigned options) {
  SelectArea("Locate");
  const std::vector<LocateArg> values(key_values.begin(), key_values.end());
  const bool found = LocateFields(key_fields, values, (options & loCaseInsensitive) != 0,
                                  (options & loPartialKey) == 0);
  SyncAfterCommand();
  return found;
}

void TQvCDataSet::SyncAfterFind() {
  if (dEOF()) {
    Last();
  } else {
    ResyncFromArea();
  }
}

}  // namespace qv

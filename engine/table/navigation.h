// Moving the current record of the current work area: top, bottom, by a
// number of visible records, to a record number; and where the table stands.
// Moves follow the index order when the area has an open tag (through
// IndexHooks), skip records that are hidden (deleted with HideDeleted on, or
// rejected by the filter), and call the area's relation procedure afterwards.
// After every move the record image holds the current record.
#pragma once

#include <cstdint>

#include "engine/core/engine.h"

namespace qv {

struct WorkArea;
struct NavigationState {
  // Records marked deleted are not visible. Initially off.
  bool HideDeleted = false;
  // The area whose record buffer may be older than its read-ahead window
  // (see navigation.cpp), and whether that window's age was checked.
  WorkArea* lagging_image = nullptr;
  uint8_t lagging_slot = 0;
  bool window_age_checked = false;
};
inline NavigationState& Navigation() {
  return EngineState<NavigationState, EnginePart::kNavigation>();
}

void GoTop();
void GoBottom();
void SKIP(int32_t n = 1);
void GO(int32_t n);
// Positioning for the index engine: no index bracket, relation or visibility.
void Dbf4RawGo(int32_t n);
// Dbf4RawGo, then CallRelation.
void RawGoRelated(int32_t n);

bool dEOF();
bool dBOF();
int32_t RecCount();
int32_t RecNo();
uint16_t RecSize();
bool IsWhileOn();
bool WhileHolds();
// The index engine is present and the current area has an open tag.
bool HasIndexOrder();

// Steps the commands are made of, also used by the index engine, the memo
// store and the import; the table engine's own steps are in
// navigation_internal.h.
void RefreshRecCount();
bool IsVisible();
void CallRelation();
// Reads record n into the record buffer and scatters it into the image.
void ReadRecord(int32_t n);

class RecordTest;
// Passes over the records of the area from n on that `test` (a filter's
// quick test) turns away, looking at their bytes where the read-ahead window
// holds them, without reading them into the record buffer: the first record
// up to `last` and the known count that it does not turn away, or the one
// after the last it passed over. Stops early, at the record to read as ever,
// where the window cannot be had. `age_checked`: whether the window's age
// was already looked at in this move (set once it has been).
int32_t PassOverTurnedAway(WorkArea& wa, int32_t n, int32_t last, const RecordTest& test,
                           bool* age_checked);

}  // namespace qv

// The index engine: multi-tag index files (MDX) over the table of the current
// work area. Builds tags by sorting (MakeIndex), opens and closes index files
// (SetIndexTo, CloseIndex), moves in key order and searches keys (through the
// table engine's IndexHooks, Find), selects the controlling tag
// (Set_Order_To, SetOrderToTag), and keeps the programs that share a table in
// step through the semaphore file beside it. StartIndexEngine installs the
// IndexHooks; EndIndexEngine closes every area's index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/engine.h"

namespace qv {

// ---------------------------------------------------------------------------
// Settings.

struct IndexSettingState {
  std::string SemaphoreDirectory;    // "": semaphore files beside the tables
  uint16_t SemaphoreTimeout = 1820;  // ticks (about 100 s); 0: no limit
  bool FlushAnchorWrites = false;    // flush the file after every anchor write
  bool ExactFind = false;            // off: Find matches character keys by prefix
};
inline IndexSettingState& IndexSettings() {
  return EngineState<IndexSettingState, EnginePart::kIndexSettings>();
}

// Puts the settings above, the build's progress hook and the build's
// limits back to their initial values.
void ResetIndexSettings();

// ---------------------------------------------------------------------------
// Building.

// The description of one tag to build. A list of them ends at the first
// entry with an empty name (or at the end of the vector).
struct TagDefinition {
  std::string name;      // 1 to 10 characters
  std::string key_expr;  // up to 220 characters
  std::string for_expr;  // empty for none
  bool descending = false;
  bool unique = false;
};

// Creates the index file (empty name: the table's name with "MDX") and
// builds every tag; the file is not opened. True when every tag was built.
bool MakeIndex(const std::vector<TagDefinition>& defs, const std::string& name);
// Rebuilds the open index of the current area and opens it again.
void Reindex();
// The definitions of the tags an index file holds, read from its header and
// anchor nodes (no table needed). False, with the reason in *problem, when
// the file cannot be read or is no index file.
bool ReadTagDefinitions(const std::string& file_name, std::vector<TagDefinition>* defs,
                        std::string* problem);
// Builds the production index of the current area's table anew from
// `defs`: whole, in a work file beside the table, which takes the index's
// name only when every tag was built, so that a failure leaves the old
// index and the table's flag as they were. The table must be open
// exclusively. On success the table's production-index flag is set and its
// header written; an index that was open in the area is opened again, in
// the order it had. False when it could not be done (reported).
bool RebuildProductionIndex(const std::vector<TagDefinition>& defs);
// Installs the build's progress hook, called exactly `count` times per tag
// build; nullptr uninstalls it.
void SetBuildProgress(void (*hook)(), int count);

// ---------------------------------------------------------------------------
// Opening and tags.

// Closes the area's index and opens the named file (empty: the production
// index beside the table). False (error reported) when it cannot.
bool SetIndexTo(const std::string& name);
void CloseIndex();
// The open index file's name; empty when none.
std::string Mdx();
// Two lines per tag of a file: "NAME,D,U,KEY" (D and U are T or F for
// descending and unique) and the FOR condition (empty when none).
void ReadTagList(std::vector<std::string>& list, const std::string& name);
// The production index of the current table: its name with "MDX" (in the
// case of the table's extension), beside it.
std::string ProductionIndexName();
// Whether the current area has an index open.
bool IndexOpen();
// Number of tags of the open index (0 when none).
int TagCountOpen();
// Name of tag entry n of the open index ("" when none).
std::string TagName(int n);
// The keys of tag entry n of the open index, counted over the leaves of its
// tree (no record is read); -1 when there is no such tag or its tree is not
// sound (a reader's walk in its order then says what is wrong).
int64_t TagKeyCount(int n);
// The index description of a slot: file name + " [tag: " + name + "]".
std::string IndexDescription(int slot);
void FlushIndexFile();
// Verifies every tag of the area's open index against the table: the tree
// within the file, every record that meets the tag's FOR condition in it
// exactly once (a unique tag: every key once), each key equal to its
// record's key, the keys in order. One line per fault, naming the tag;
// empty when the index is true. Changes nothing.
std::vector<std::string> CheckIndex();
void ReadAnchorNodes();

// ---------------------------------------------------------------------------
// Order and search.

void Set_Order_To(int n);
bool SetOrderToTag(const std::string& name);
int CurrentOrder();
// Searches the text in the controlling tag; the result is in Found().
void Find(const std::string& text);
// A soft seek in the controlling tag: moves to the first key at or after
// the text (a date key given as its DTOS text YYYYMMDD), past the last
// record (dEOF) when every key is before it. Found() tells whether the key
// there starts with the text.
void SeekNearest(const std::string& text);
bool Found();
bool SetExactFind(bool on);  // answers the previous value

// Moves in key order (the table engine reaches these through IndexHooks).
int32_t FindFirstRec();
int32_t FindLastRec();
int32_t _FindNextRec();
int32_t _FindPriorRec();

// Positioning on the current record.
void StoreKeys(bool overwrite, int slots);
void SyncIndex(bool all_tags);
void SoftSyncIndex();

// ---------------------------------------------------------------------------
// Semaphore files.

enum SemaphoreAction : int {
  saLogin = 0,
  saLogout = 1,
  saIncRead = 2,
  saDecRead = 3,
  saLockSemaphore = 4,
  saUnlockSemaphore = 5,
};

void HandleSemafore(int action);
void SetReadSemaphoreProc(bool on);
void SetLockSemaphoreProc(bool on);
std::string SemaphoreFileName();
bool CheckIndexChanged();
// Erases the current table's semaphore file when no program has it open
// (one left behind by a program that ended without logging out), under the
// table lock that serialises LOGIN and LOGOUT.
void EraseUnusedSemaphoreFile();

// ---------------------------------------------------------------------------
// Engine start and end.

// Resets the engine state and the settings and installs the index engine's
// IndexHooks.
void StartIndexEngine();
// Closes the index of every area 1 to 34 while the engine is present.
void EndIndexEngine();

}  // namespace qv

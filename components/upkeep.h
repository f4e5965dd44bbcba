// Upkeep of a table's files: PACK (the records marked deleted leave the
// table, the memo file keeps only the memos of the records kept), ZAP (every
// record goes; the header, the memo file's header and the tags stay, empty),
// and the production index made anew from a list of tag definitions.
//
// Each builds the new files in the table's work folder (WorkFolder) and
// gives them their names by renames only when they are complete: the table
// first, its memo file second, its index third. A failure or a kill before
// the renames leaves the old files whole; a kill between them leaves the
// companions in the work folder, and the next run in the folder (or
// `repair`) finishes their move (RemoveStaleWorkFolders).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/index/index.h"

namespace qv {

struct UpkeepResult {
  bool ok = false;
  std::string error;  // what went wrong when not ok
  int32_t removed = 0;
  int32_t kept = 0;
  uint64_t table_before = 0, table_after = 0;  // bytes of the table file
  uint64_t memo_before = 0, memo_after = 0;    // bytes of the memo file (0: none)
  uint64_t index_before = 0, index_after = 0;  // bytes of the production index (0: none)
};

// Removes the records marked deleted from `table` (opened exclusively: a
// table another program has open is refused), keeping the others in their
// order with their memos, and rebuilds every tag of the production index.
UpkeepResult PackTable(const std::string& table);

// Removes every record of `table`; the tags of its production index stay,
// empty.
UpkeepResult ZapTable(const std::string& table);

// ALTER: the table takes the structure of a file of field definition lines
// (as `fields` writes them). Fields are matched by name, or by `renames`
// (old name, new name); added fields are blank, dropped fields go, and a
// field of another width or type takes each value as the import would
// (the import's observer, SetImportObserver, hears of every value that
// could not be kept as it was, its line being the record number). Deleted
// marks and memos follow their records. Tags whose key or condition names a
// field the new structure lacks are refused by name unless `drop_tags`; the
// other tags are rebuilt.
struct AlterOptions {
  std::vector<std::pair<std::string, std::string>> renames;  // old name, new name
  bool strict = false;     // any value not kept as it was refuses the whole change
  bool drop_tags = false;  // tags over fields that go are dropped instead of refused
};
struct AlterResult : UpkeepResult {
  int64_t changed = 0;                    // values not kept as they were
  bool refused_by_strict = false;         // --strict found values that would change
  std::vector<std::string> dropped_tags;  // tags over fields that went
};
AlterResult AlterTable(const std::string& table, const std::string& def_file,
                       const AlterOptions& options);

// The tag definitions of a tag list (two lines per tag, as ReadTagList gives
// them and IndexList holds them); an odd last line is ignored.
std::vector<TagDefinition> TagDefinitionsOfList(const std::vector<std::string>& list);

// The tags stored in the production index of the current area's table
// (none when it has none).
std::vector<TagDefinition> StoredTagDefinitions();

// The production index of the current area's table (open exclusively) made
// from `defs`: built whole in a work file that takes the index's name when
// complete (RebuildProductionIndex), so that a failure leaves the old index
// and the header's flag as they were; an empty list removes the production
// index and clears the flag.
bool MakeProductionIndex(const std::vector<TagDefinition>& defs);

}  // namespace qv

// The create-and-import task: a table made anew from a file of field
// definition lines and filled from a delimited text file, as the sample
// application and the command-line tool run it. Also the plain import into an
// existing table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct ImportTaskResult {
  bool ok = false;
  int32_t imported = 0;  // records appended
  std::string error;     // what went wrong when not ok
};

// Reads a text file of definition lines: each line trimmed of blanks and
// control characters at both ends, empty lines left out. False (with the
// reason in *error) when the file cannot be read.
bool ReadDefinitionLines(const std::string& file_name, std::vector<std::string>& lines,
                         std::string* error);

// Deletes `table` when it exists, creates it from the definition lines of
// `def_file`, opens it exclusively in the lowest free work area, appends
// the lines of `data_file` (a missing data file appends nothing) and closes
// it. Corrected definitions are announced by the warning routine and do not
// stop the task; a table that cannot be created shows "Could not create
// '<table>'" and ends it.
ImportTaskResult CreateAndImport(const std::string& def_file, const std::string& data_file,
                                 const std::string& table, char separator = ';', char quote = '"');

// Appends the lines of `data_file` to the existing `table`, opened shared;
// the append lock is taken for the import and released afterwards.
ImportTaskResult ImportIntoTable(const std::string& table, const std::string& data_file,
                                 char separator = ';', char quote = '"');

}  // namespace qv

// The create-and-import task: a table made anew from a file of field
// definition lines and filled from a delimited text file, as the sample
// application and the command-line tool run it. Also the plain import into an
// existing table.
//
// Nothing is lost and no failure passes as success: the data file is checked
// before anything changes; a new table is built under a work folder beside
// the table and only a complete one takes the table's name, in one rename;
// a table another program has open is never replaced; the first engine error
// of the whole task is the one reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// The format level of a table create-import makes: its version byte and the
// layout of its memo file.
enum class TableFormat : uint8_t {
  Default,       // DefaultMemoType (dBASE IV memos unless the program says otherwise)
  DBase3,        // 0x03 / 0x83 with a dBASE III memo file (.dbt)
  DBase4,        // 0x03 / 0x8B with a dBASE IV memo file (.dbt)
  FoxPro,        // 0x03 / 0xF5 with a FoxPro memo file (.fpt)
  VisualFoxPro,  // not written yet: refused
};
// The format named "dbase3", "dbase4", "foxpro" or "vfp"; false for another name.
bool ParseTableFormat(const std::string& name, TableFormat* out);

struct ImportOptions {
  char separator = ';';
  char quote = '"';  // '\0': no quoting
  // create-import: an existing table is replaced (otherwise it is refused).
  bool replace = false;
  // import into a shared table: seconds to wait for the append lock of each
  // block once the engine's own lock retries have failed.
  uint32_t wait_seconds = 30;
  // create-import: the new table's format level.
  TableFormat format = TableFormat::Default;
  // create-import --replace: the new table gets the tags of the old table's
  // production index, built on the new records (off: it gets no index, and
  // the old index goes with the old table).
  bool keep_index = true;
};

struct ImportTaskResult {
  bool ok = false;
  int32_t imported = 0;       // records appended
  std::string error;          // what went wrong when not ok
  bool table_exists = false;  // refused: the table exists and no replace was asked
  bool kept = false;          // not ok, but the `imported` records stay in the table
  int32_t tags = 0;           // create-import: the old index's tags the new table got
  // What was taken otherwise than written (a definition line left out, a
  // name cut), one text each, naming the file and line.
  std::vector<std::string> warnings;
};

// Reads a text file of definition lines: each line trimmed of blanks and
// control characters at both ends, empty lines left out, a UTF-8 byte-order
// mark at the start skipped. `line_numbers` (when given) receives the line
// of the file each entry came from. False (with the reason in *error) when
// the file cannot be read.
bool ReadDefinitionLines(const std::string& file_name, std::vector<std::string>& lines,
                         std::string* error, std::vector<int>* line_numbers = nullptr);

// Checks the definition lines for what the table cannot be made of, naming
// the file, the line number and why: a line that is not
// name,type,length[,decimals] (a missing decimal count is taken as 0 and the
// line rewritten so), an empty name, a name with other characters than the
// letters A to Z, digits and '_', an unknown type. A name longer than 10
// characters (which the creation cuts to 10) and a line of type X (which
// defines no field) are told in *warnings. False with the reason in *error.
bool CheckDefinitionLines(const std::string& file_name, std::vector<std::string>& lines,
                          const std::vector<int>& line_numbers, std::string* error,
                          std::vector<std::string>* warnings);

// Two definitions of one field name, compared as the engine compares field
// names (the first 10 characters, upper case): false with both lines named
// in *error.
bool CheckFieldNames(const std::string& file_name, const std::vector<std::string>& lines,
                     const std::vector<int>& line_numbers, std::string* error);

// Creates `table` from the definition lines of `def_file` and appends the
// lines of `data_file` (a file, a pipe, or "-" for standard input). The new
// table (and its memo file) is built in a work folder ".QVTMP-<process>-<n>" in
// the table's folder and renamed to the table's name only when the import
// completed; a failure leaves the old table as it was and removes the work
// folder, and work folders of killed runs are removed by the next run. An
// existing table is refused unless options.replace; one that another
// program has open is refused always, and held exclusively while it is
// replaced; a replaced table's index tags are built on the new records
// and take their name with the table (see ImportOptions::keep_index).
// Corrected definitions are announced by the warning routine; a
// table that cannot be created shows "Could not create '<table>'".
ImportTaskResult CreateAndImport(const std::string& def_file, const std::string& data_file,
                                 const std::string& table, const ImportOptions& options = {});

// Removes the work folders that create-imports, packs and alters of ended
// programs left in the folder of `table` (a table's path; its folder part is used). A program
// killed after its new table got the table's name and before its memo file
// and index did left those in its folder: they are moved beside the table
// first, except a memo file whose namesake beside the table was written
// after it (it holds memos written since): that folder stays, and the memo
// file left in it goes into *kept. A program killed before its new table
// got the table's name leaves the old table, whose .cpg file it may have
// changed already: the .cpg file the old table had is put back. Returns the
// files moved.
std::vector<std::string> RemoveStaleWorkFolders(const std::string& table,
                                                std::vector<std::string>* kept = nullptr);

// The work folder of one task that makes a table's files anew (create-import,
// pack, alter, an index build): ".QVTMP-<process>" beside the table, made
// empty, and removed with whatever it still holds when the task ends. Only
// complete files leave it, by renames.
class WorkFolder {
 public:
  explicit WorkFolder(const std::string& path);
  // A work folder of this process in the folder of `table`, one no other
  // engine of the process uses.
  static WorkFolder Beside(const std::string& table);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  WorkFolder(WorkFolder&& other) noexcept : path_(other.path_), made_(other.made_) {
    other.made_ = false;
  }

  uint16_t Make();
  const std::string& path() const { return path_; }
  // Leaves the folder for the clean-up of a later run.
  void Keep() { made_ = false; }

  // Removes the files of a work folder and the folder: only a real folder of
  // this user, never through a link (a link planted under a work folder's
  // name stays, and the folder is then not made).
  static void RemoveTree(const std::string& path);

 private:
  std::string path_;
  bool made_ = false;
};

// Writes a finished file to the disk before it takes its real name, so that
// the rename never makes a name point at data still in flight.
uint16_t FlushNamed(const std::string& name);

// Appends the lines of `data_file` to the existing `table`, opened shared.
// The append lock is taken for each block of records (with the engine's
// retries, then waiting up to options.wait_seconds), so that other programs
// append between the blocks; the header counts every block written.
ImportTaskResult ImportIntoTable(const std::string& table, const std::string& data_file,
                                 const ImportOptions& options = {});

}  // namespace qv

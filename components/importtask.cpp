#include "components/importtask.h"

#include "components/fielddefs.h"
#include "components/warnings.h"
#include "engine/platform/files.h"
#include "engine/services/errors.h"
#include "engine/services/filenames.h"
#include "engine/services/text.h"
#include "engine/table/import.h"
#include "engine/table/locks.h"
#include "engine/table/workarea.h"

namespace qv {

namespace {

// The engine's last reported error as one line of text.
std::string EngineErrorText() {
  std::string text = ErrorText(ErrorCode);
  if (!ErrorMessage.empty()) text += (text.empty() ? "" : ": ") + ErrorMessage;
  return text;
}

}  // namespace

bool ReadDefinitionLines(const std::string& file_name, std::vector<std::string>& lines,
                         std::string* error) {
  lines.clear();
  platform::File file;
  uint16_t err = file.Open(file_name, platform::fmRead | platform::fmShareDenyWrite);
  uint64_t size = 0;
  if (err == platform::kOk) err = file.Size(&size);
  std::string text(static_cast<size_t>(size), '\0');
  if (err == platform::kOk && size > 0) err = file.ReadAt(0, text.data(), text.size());
  if (err != platform::kOk) {
    if (error) *error = "Cannot read " + file_name + ": " + ErrorTableText(err);
    return false;
  }
  // A text file ends at its first end-of-file mark.
  size_t eof = text.find('\x1A');
  if (eof != std::string::npos) text.resize(eof);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = AllTrim(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  return true;
}

ImportTaskResult CreateAndImport(const std::string& def_file, const std::string& data_file,
                                 const std::string& table, char separator, char quote) {
  ImportTaskResult result;
  QuietErrors quiet;
  ErrorCode = 0;

  // The exact name only: a file whose name differs in case is another file.
  const std::string table_file = DefaultExtInCase(table, "DBF");
  if (platform::KindOfPath(table_file) == platform::PathKind::kFile) {
    uint16_t err = platform::DeleteFile(table_file);
    if (err != platform::kOk) {
      result.error = "Cannot delete " + table_file + ": " + ErrorTableText(err);
      return result;
    }
  }

  TQvFieldDefs defs;
  if (!ReadDefinitionLines(def_file, defs.DbfFields, &result.error)) return result;
  defs.DbfFileName = table_file;
  if (!defs.CreateTableFromFields()) {
    ShowResourceWarning("Could not create '%s'", table);
    result.error = ErrorCode != 0 ? EngineErrorText()
                                  : "The field definitions of " + def_file +
                                        " do not describe a table (each line needs "
                                        "name, type, length, decimals)";
    return result;
  }

  Select(0);
  if (ErrorCode != 0) {
    result.error = EngineErrorText();
    return result;
  }
  USE(UseRequest{table_file, true, ""});
  if (ErrorCode != 0) {
    result.error = EngineErrorText();
    return result;
  }
  SetDelimitedFormat(separator, quote, 0);
  try {
    result.imported = AppendDelimited(data_file);
  } catch (const ImportReadError& e) {
    result.error = e.what();
    CloseArea();
    return result;
  }
  CloseArea();
  if (ErrorCode != 0) {
    result.error = EngineErrorText();
    return result;
  }
  result.ok = true;
  return result;
}

ImportTaskResult ImportIntoTable(const std::string& table, const std::string& data_file,
                                 char separator, char quote) {
  ImportTaskResult result;
  QuietErrors quiet;
  ErrorCode = 0;
  Select(0);
  if (ErrorCode == 0) USE(UseRequest{table, false, ""});
  if (ErrorCode != 0) {
    result.error = EngineErrorText();
    return result;
  }
  if (!ALock()) {
    result.error = "Cannot take the append lock of " + DbfName() +
                   (ErrorCode != 0 ? ": " + EngineErrorText() : std::string());
    CloseArea();
    return result;
  }
  SetDelimitedFormat(separator, quote, 0);
  try {
    result.imported = AppendDelimited(data_file);
  } catch (const ImportReadError& e) {
    result.error = e.what();
  }
  std::string append_error = ErrorCode != 0 ? EngineErrorText() : std::string();
  Unlock();
  CloseArea();
  if (result.error.empty()) result.error = append_error;
  if (result.error.empty() && ErrorCode != 0) result.error = EngineErrorText();
  result.ok = result.error.empty();
  return result;
}

}  // namespace qv

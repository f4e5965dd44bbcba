/*
 * Turns an import's change events into report lines and writes them to standard error with the
 * totals. OnChange formats events as they arrive until the limit is reached; Print runs after the
 * import and takes its totals from the import's own counts, which also cover the events that left
 * no line.
 */
#include "tools/qvdbf/import_report.h"

#include <cstdio>

#include "tools/qvdbf/commands.h"

namespace qvdbf {

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool ChangeReport::OnChange(const qv::ImportChangeEvent& e) {
  if (lines_.size() < kShownChanges) lines_.push_back(Line(e));
  return true;
}

void ChangeReport::Print(const qv::ImportCounts& counts) const {
  for (const std::string& line : lines_) std::fprintf(stderr, "%s\n", line.c_str());
  const int64_t total = counts.TotalChanges();
  if (total == 0) return;
  // With 25 changes and 20 lines kept, this prints "... and 5 more".
  if (total > static_cast<int64_t>(lines_.size())) {
    std::fprintf(stderr, "... and %lld more\n",
                 static_cast<long long>(total - static_cast<int64_t>(lines_.size())));
  }
  std::string kinds;
  for (size_t k = 0; k < qv::kImportChangeKinds; ++k) {
    if (counts.changes[k] == 0) continue;
    if (!kinds.empty()) kinds += ", ";
    kinds += std::to_string(counts.changes[k]) + " " +
             qv::ImportChangeText(static_cast<qv::ImportChange>(k));
  }
  std::fprintf(stderr, "values changed: %s\n", kinds.c_str());
}

std::string ChangeReport::Line(const qv::ImportChangeEvent& e) {
  const std::string at = std::to_string(e.line) + ":";
  const std::string why = qv::ImportChangeText(e.kind);
  if (e.kind == qv::ImportChange::LineTooLong) {
    return at + " " + Plural(static_cast<int64_t>(e.dropped), "character", "characters") +
           " beyond the line buffer dropped (" + why + ")";
  }
  if (e.kind == qv::ImportChange::ExtraColumns) {
    return at + " " + Plural(static_cast<int64_t>(e.dropped), "column", "columns") +
           " beyond the table's fields ignored (" + why + ")";
  }
  return at + ToTerminal(std::string(e.field_name)) + ": given '" + std::string(e.given) +
         "', stored '" + std::string(e.stored) + "' (" + why + ")";
}

}  // namespace qvdbf

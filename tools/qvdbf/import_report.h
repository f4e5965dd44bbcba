// The report of the values an import (or an alter, which converts values as
// the import does) could not keep as they were given: the first 20 on
// standard error as
//   LINE:FIELD: given 'TEXT', stored 'VALUE' (why)
// then "... and N more" and the count of each kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/table/import.h"

namespace qvdbf {

// "1 record" / "2 records".
std::string Plural(int64_t n, const char* one, const char* many);

// Collects the changed values of an import: the first 20 as report lines,
// the rest only counted (by the import itself).
class ChangeReport : public qv::ImportObserver {
 public:
  bool OnChange(const qv::ImportChangeEvent& e) override;
  // The report on standard error: the lines, then the count of each kind.
  void Print(const qv::ImportCounts& counts) const;

 private:
  static constexpr size_t kShownChanges = 20;
  static std::string Line(const qv::ImportChangeEvent& e);

  std::vector<std::string> lines_;
};

}  // namespace qvdbf

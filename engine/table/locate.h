// Sequential search of the current work area: LOCATE finds the first record,
// in record-number order, whose field holds a value, and CONTINUE goes on
// from the record after the current one. The search compares the field's
// stored text as Peek reads it from the table file (through the read-ahead
// window, never a scatter); only the record found is read in full, by GO.
// Memo fields are searched line by line through the memo store's text device.
//
// One search is active for the whole engine: a successful LOCATE leaves the
// value, its options and the field number for later CONTINUE calls, which
// may come after other commands or in another work area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/engine.h"

namespace qv {

// A value sought, as callers (the dataset layer, the tool) hand it over. It
// is converted by the type of the field searched: C and M take its text, D
// its text as a date, N and F its number, L its truth value.
using LocateArg = std::variant<std::monostate, bool, int64_t, double, std::string>;

// The search state (see above). LocateValue is the text sought in the form
// of the stored field text; LocateFieldNo is 0 while no search is active.

// A further field of a search on several fields, with its value in the form
// the comparison takes (LocateValue's form).
struct LocateCondition {
  uint8_t field;
  std::string value;
};
struct LocateState {
  std::string LocateValue;
  bool LocateCaseSensitive = false;  // off when the search carries " NOCASE"
  bool LocateExact = false;          // on when it carries " EXACT"
  bool LocateContained = false;      // on when it carries " CONTAINED"
  bool LocateTrimmed = false;        // on when it carries " TRIMMED"
  uint8_t LocateFieldNo = 0;
  // The further fields of the active search; empty for a search on one field.
  std::vector<LocateCondition> LocateAlso;
};
inline LocateState& Locating() {
  return EngineState<LocateState, EnginePart::kLocate>();
}

// Back to no search (engine start).
void ResetLocateState();

// Fields separated by ";" with one value per field: the first visible
// record in which every field holds its value (CONTINUE goes on with all of
// them). Without ";" the whole text is one field and values[0] its value.
// `contained` (our addition for the tool) searches for the value anywhere
// in the field; `trimmed` (ours too) compares, with exact, the stored text
// without its trailing blanks, so that SMITH finds a padded SMITH.
bool LocateFields(const std::string& fields, const std::vector<LocateArg>& values, bool nocase,
                  bool exact, bool contained = false, bool trimmed = false);
// LocateFields over the records first to last (last 0: to the end) only:
// the first of them that matches, or, when none does, the phantom record
// after the last one as after any search that found nothing. (Each worker
// of a search on several threads searches its own range so.)
bool LocateFieldsWithin(const std::string& fields, const std::vector<LocateArg>& values,
                        bool nocase, bool exact, bool contained, bool trimmed, int32_t first,
                        int32_t last);
// The first visible record whose field (the text up to its first blank)
// holds the value: a prefix of the stored text unless exact, which compares
// the whole stored text, trailing blanks included (unless trimmed).
bool Locate(const std::string& field, const LocateArg& value, bool nocase, bool exact,
            bool contained = false, bool trimmed = false);
// The next match after the current record (error 220 when no search is active).
void Continue();
// The field number of a field name followed by any of the options " NOCASE",
// " EXACT", " CONTAINED", " TRIMMED", which it takes into the search state;
// 0 on error.
uint8_t LocateField(const std::string& text);
// Searches from record `first` for LocateValue in field n and goes to the
// record found, or to the phantom record after the last one (search ended).
void LocateFrom(int32_t first, uint8_t n);
// The field's stored text in record r, read from the file (the view: valid
// until the next command on the table).
std::string FieldText(uint8_t n, int32_t r);
std::string_view FieldTextView(uint8_t n, int32_t r);
// Whether a line of the memo that `reference` (the stored text of a memo
// field) points to contains the value; lines are upper-cased unless the
// search is case-sensitive.
bool MemoContains(const std::string& value, const std::string& reference);

// The conversions of a value as the search takes them (also the dataset
// layer's): its text, whole number, real and truth value.
std::string LocateArgText(const LocateArg& value);
int64_t LocateArgInt(const LocateArg& value);
double LocateArgReal(const LocateArg& value);
bool LocateArgBool(const LocateArg& value);

}  // namespace qv

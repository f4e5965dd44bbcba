// A quick test of a compiled condition on a record's bytes, for scans that
// test every record of a table and print few: most records are turned away
// without being read into the record buffer or run through the evaluator.
//
// What it answers, and why that is safe:
//
// - MayHold(record) is false only when the evaluator, given the same bytes
//   in the record buffer, answers false. A scan skips such records and reads
//   the others as it always did, so the evaluator still decides every record
//   that is printed, and a scan with the test prints what one without it
//   prints.
// - A test is made only for conditions built wholly of what it can read
//   from the bytes exactly as the evaluator does: fields of the condition's
//   own area stored as text (C, N and L values), numeric and text constants,
//   unary minus, the comparisons of numbers and of texts (= == <> # < > <= >=), .AND.,
//   .OR., .NOT., logical constants and DELETED(). A field is read by the
//   evaluator's own rules: a number by its reader of stored numbers, a
//   logical by its letters, a text with NUL bytes as blanks. None of these
//   can fail or reach outside the record, so the evaluator, which cannot stop
//   half-way through such a condition either, raises nothing the test skips.
// - Anything else (a function, a memo, another area's field, a date, a
//   field of binary storage or of a virtual table, a field that ends beyond
//   the record) makes no test at all.
// - The bytes are the record as it comes into the record buffer: the
//   deletion flag first, text translated from the table's code page (the
//   read-ahead window's translated record).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/hooks.h"

namespace qv {

struct CompiledExpr;
struct DbfFile;

class RecordPrefilter final : public RecordTest {
 public:
  // The test of logical condition `e` compiled for table `t` (the table of
  // the area the condition reads); nullptr when it has none (see above).
  static std::unique_ptr<RecordPrefilter> Make(const CompiledExpr& e, const DbfFile& t);

  // False only when the condition is false for a record of these bytes
  // (record_length bytes, the deletion flag first).
  bool MayHold(const uint8_t* record) const override;

  // One node of the condition's tree.
  struct Node {
    enum Kind : uint8_t {
      kNumberField,     // the number of field bytes [at, at + length)
      kNumber,          // `number`
      kNegate,          // - a
      kTextField,       // the text of field bytes [at, at + length)
      kText,            // `text`
      kLogicalField,    // whether byte `at` is a true letter
      kLogical,         // `truth`
      kDeleted,         // whether the record is marked deleted (DELETED())
      kCompareNumbers,  // a `compare` b
      kFieldAgainst,    // the number of field bytes [at, at + length) `compare`
                        // `number`, told from its digits (bounds_[bounds]);
                        // a and b as they were
      kCompareTexts,    // a `compare` b
      kAnd,             // a and b, in the order of `a` and `b` (the cheaper first)
      kOr,
      kNot,  // not a
      kEqualLogicals,
      kUnequalLogicals,
    };
    // For texts kEq is the evaluator's "=" (as far as the right text goes,
    // never with an empty right text) and kExact its "==".
    enum Compare : uint8_t { kEq, kExact, kNe, kLt, kGt, kLe, kGe };
    Kind kind = kLogical;
    Compare compare = kEq;
    bool truth = false;
    uint16_t at = 0;
    uint16_t length = 0;
    int32_t a = -1, b = -1;  // the operands' nodes
    int32_t bounds = -1;     // kFieldAgainst: its entry in bounds_
    uint32_t cost = 0;       // a rough count of the work below the node
    double number = 0;
    std::string text;
  };

  struct Text;  // a text value while the test runs

  // Where a stored number stands against a constant, by its digits: a
  // number of at most 18 digits is its mantissa m (below 2^53) over a power
  // of ten, and that quotient grows with m. So for each sign and count of
  // digits after the point, below[s][f] is the least m whose value is not
  // below the constant and above[s][f] the least m whose value is above it
  // (for a negative number, of the constant turned round): two comparisons
  // of integers in place of a division and a comparison of doubles.
  struct NumberBounds {
    uint64_t below[2][19];
    uint64_t above[2][19];
    bool zero = false;  // the comparison's answer for a text without digits (0)
  };

 private:
  bool Truth(int32_t node, const uint8_t* record) const;
  double Number(int32_t node, const uint8_t* record) const;
  Text TextOf(int32_t node, const uint8_t* record) const;

  // Turns a comparison of a numeric field with a constant into kFieldAgainst.
  void ToFieldAgainst(Node& n);
  bool FieldAgainst(const Node& n, const uint8_t* record) const;

  std::vector<Node> nodes_;
  std::vector<NumberBounds> bounds_;
  int32_t root_ = -1;
};

}  // namespace qv

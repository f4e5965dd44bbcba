// The quick test of a condition on a record's bytes; prefilter.h says what
// it answers and why a scan may trust it.
#include "engine/expr/prefilter.h"

#include <algorithm>
#include <cmath>

#include "engine/expr/compiler.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/lexer.h"
#include "engine/table/dbf.h"
#include "engine/table/recimage.h"

namespace qv {

struct RecordPrefilter::Text {
  const uint8_t* bytes;
  uint16_t length;
  bool field;  // a field's bytes, whose NUL bytes read as blanks
};

namespace {

using Node = RecordPrefilter::Node;
using Text = RecordPrefilter::Text;

// The longest text value of a field (the evaluator's, too).
constexpr size_t kMaxText = 255;

// The type of a value on the stack of the tree as it is made.
enum class Kind : uint8_t { kNumber, kText, kLogical, kFieldNumber };

struct Made {
  Kind kind;
  int32_t node;
  int32_t integer = 0;  // kFieldNumber: the field (a logical constant may turn out to be one)
};

bool CompareOf(int32_t opcode, Node::Compare* compare, bool* texts) {
  switch (opcode) {
    case opEqN:
      *compare = Node::kEq, *texts = false;
      return true;
    case opNeN:
      *compare = Node::kNe, *texts = false;
      return true;
    case opLtN:
      *compare = Node::kLt, *texts = false;
      return true;
    case opGtN:
      *compare = Node::kGt, *texts = false;
      return true;
    case opLeN:
      *compare = Node::kLe, *texts = false;
      return true;
    case opGeN:
      *compare = Node::kGe, *texts = false;
      return true;
    case opEqC:
      *compare = Node::kEq, *texts = true;
      return true;
    case opExactEq:
      *compare = Node::kExact, *texts = true;
      return true;
    case opNeC:
      *compare = Node::kNe, *texts = true;
      return true;
    case opLtC:
      *compare = Node::kLt, *texts = true;
      return true;
    case opGtC:
      *compare = Node::kGt, *texts = true;
      return true;
    case opLeC:
      *compare = Node::kLe, *texts = true;
      return true;
    case opGeC:
      *compare = Node::kGe, *texts = true;
      return true;
    default:
      return false;
  }
}

inline uint8_t TextByte(const Text& v, size_t i) {
  const uint8_t c = v.bytes[i];
  return v.field && c == 0 ? uint8_t(' ') : c;
}

// strcmp over the two texts as the evaluator holds them (zero-terminated,
// no NUL inside): below, equal to or above zero.
int CompareBytes(const Text& a, const Text& b) {
  const size_t n = std::min(a.length, b.length);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = TextByte(a, i), y = TextByte(b, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.length == b.length ? 0 : a.length < b.length ? -1 : 1;
}

bool CompareTexts(Node::Compare c, const Text& a, const Text& b) {
  switch (c) {
    case Node::kEq: {
      // As far as the right text goes; an empty right text matches nothing.
      if (b.length == 0 || b.length > a.length) return false;
      for (size_t i = 0; i < b.length; ++i)
        if (TextByte(a, i) != TextByte(b, i)) return false;
      return true;
    }
    case Node::kExact:
      return CompareBytes(a, b) == 0;
    case Node::kNe:
      return CompareBytes(a, b) != 0;
    case Node::kLt:
      return CompareBytes(a, b) < 0;
    case Node::kGt:
      return CompareBytes(a, b) > 0;
    case Node::kLe:
      return CompareBytes(a, b) <= 0;
    default:
      return CompareBytes(a, b) >= 0;
  }
}

bool CompareNumbers(Node::Compare c, double a, double b) {
  switch (c) {
    case Node::kEq:
      return a == b;
    case Node::kNe:
      return a != b;
    case Node::kLt:
      return a < b;
    case Node::kGt:
      return a > b;
    case Node::kLe:
      return a <= b;
    default:
      return a >= b;
  }
}

// Rough work of reading each kind of leaf: a stored number is parsed, a
// text compared byte by byte, a logical is one byte.
uint32_t LeafCost(Node::Kind kind, size_t length) {
  switch (kind) {
    case Node::kNumberField:
      return 8 + static_cast<uint32_t>(length);
    case Node::kTextField:
      return 2 + static_cast<uint32_t>(length) / 8;
    case Node::kLogicalField:
    case Node::kDeleted:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

std::unique_ptr<RecordPrefilter> RecordPrefilter::Make(const CompiledExpr& e, const DbfFile& t) {
  if (e.result_type != 'L' || t.virtual_request.is_virtual) return nullptr;
  auto made = std::make_unique<RecordPrefilter>();
  std::vector<Node>& nodes = made->nodes_;
  std::vector<Made> stack;
  size_t pool = 0;  // working pool bytes of the texts the evaluator pushes
  auto push = [&](Node node, Kind kind, int32_t integer = 0) {
    node.cost += LeafCost(node.kind, node.length);
    if (node.a >= 0) node.cost += nodes[size_t(node.a)].cost;
    if (node.b >= 0) node.cost += nodes[size_t(node.b)].cost;
    // Either operand of a connective may go first: the cheaper does.
    if ((node.kind == Node::kAnd || node.kind == Node::kOr) &&
        nodes[size_t(node.b)].cost < nodes[size_t(node.a)].cost)
      std::swap(node.a, node.b);
    nodes.push_back(std::move(node));
    stack.push_back(Made{kind, static_cast<int32_t>(nodes.size() - 1), integer});
  };
  // The node of the top value, when it is of `kind`; -1 otherwise.
  auto pop = [&](Kind kind) {
    if (stack.empty()) return -1;
    // A logical constant may have been taken for a possible field number.
    if (kind == Kind::kLogical && stack.back().kind == Kind::kFieldNumber)
      stack.back().kind = Kind::kLogical;
    if (stack.back().kind != kind) return -1;
    const int32_t node = stack.back().node;
    stack.pop_back();
    return node;
  };
  for (const StackCell& cell : e.code) {
    if (cell.opcode == opEnd) break;
    Node node;
    if (cell.opcode == opPush) {
      switch (cell.type) {
        case vtNumber:
          node.kind = Node::kNumber;
          node.number = cell.value.number;
          push(std::move(node), Kind::kNumber);
          break;
        case vtChar:
          node.kind = Node::kText;
          node.text = cell.value.text != nullptr ? cell.value.text : "";
          if (node.text.size() > kMaxText) return nullptr;
          pool += node.text.size() + 1;
          push(std::move(node), Kind::kText);
          break;
        case vtLogical:
          // A logical constant, or the number of the field the next cell reads.
          node.kind = Node::kLogical;
          node.truth = cell.value.integer != 0;
          push(std::move(node), Kind::kFieldNumber, cell.value.integer);
          break;
        default:
          return nullptr;  // a date constant: not read here
      }
      continue;
    }
    Node::Compare compare;
    bool texts = false;
    if (cell.opcode == C_FIELD || cell.opcode == N_FIELD || cell.opcode == L_FIELD) {
      if (stack.empty() || stack.back().kind != Kind::kFieldNumber) return nullptr;
      const int32_t number = stack.back().integer;
      stack.pop_back();
      nodes.pop_back();  // the number's node, the last one made
      if (number < 1 || size_t(number) > t.fields.size()) return nullptr;
      const DbfField& f = t.fields[size_t(number) - 1];
      if (f.storage != FieldStorage::Text || f.position < 1 ||
          size_t(f.position) + f.length > t.record_length)
        return nullptr;
      node.at = f.position;
      node.length = f.length;
      if (cell.opcode == C_FIELD) {
        node.kind = Node::kTextField;
        node.length = static_cast<uint16_t>(std::min<size_t>(f.length, kMaxText));
        pool += size_t(node.length) + 1;
        push(std::move(node), Kind::kText);
      } else if (cell.opcode == N_FIELD) {
        node.kind = Node::kNumberField;
        push(std::move(node), Kind::kNumber);
      } else {
        if (f.length < 1) return nullptr;
        node.kind = Node::kLogicalField;
        push(std::move(node), Kind::kLogical);
      }
    } else if (CompareOf(cell.opcode, &compare, &texts)) {
      const Kind kind = texts ? Kind::kText : Kind::kNumber;
      node.b = pop(kind);
      node.a = pop(kind);
      if (node.a < 0 || node.b < 0) return nullptr;
      node.kind = texts ? Node::kCompareTexts : Node::kCompareNumbers;
      node.compare = compare;
      if (!texts) made->ToFieldAgainst(node);
      push(std::move(node), Kind::kLogical);
    } else if (cell.opcode == opAnd || cell.opcode == opOr || cell.opcode == opEqL ||
               cell.opcode == opNeL) {
      node.b = pop(Kind::kLogical);
      node.a = pop(Kind::kLogical);
      if (node.a < 0 || node.b < 0) return nullptr;
      node.kind = cell.opcode == opAnd   ? Node::kAnd
                  : cell.opcode == opOr  ? Node::kOr
                  : cell.opcode == opEqL ? Node::kEqualLogicals
                                         : Node::kUnequalLogicals;
      push(std::move(node), Kind::kLogical);
    } else if (cell.opcode == opNegate) {
      const int32_t a = pop(Kind::kNumber);
      if (a < 0) return nullptr;
      if (nodes[size_t(a)].kind == Node::kNumber) {
        // A negative constant: the number turned round where it stands.
        nodes[size_t(a)].number = -nodes[size_t(a)].number;
        stack.push_back(Made{Kind::kNumber, a});
        continue;
      }
      node.a = a;
      node.kind = Node::kNegate;
      push(std::move(node), Kind::kNumber);
    } else if (cell.opcode == tkDELETED && cell.argc == 0) {
      if (t.record_length < 1) return nullptr;
      node.kind = Node::kDeleted;
      push(std::move(node), Kind::kLogical);
    } else if (cell.opcode == opNot) {
      node.a = pop(Kind::kLogical);
      if (node.a < 0) return nullptr;
      node.kind = Node::kNot;
      push(std::move(node), Kind::kLogical);
    } else {
      return nullptr;  // anything else is for the evaluator alone
    }
  }
  made->root_ = pop(Kind::kLogical);
  if (made->root_ < 0 || !stack.empty()) return nullptr;
  // Each text the evaluator pushes takes its bytes and a terminating zero of
  // the working pool; the pool is sized for them all when the condition is
  // compiled, but the test would not see it overflow, so it is not made for
  // a pool too small.
  if (pool > e.pool_size) return nullptr;
  return made;
}

void RecordPrefilter::ToFieldAgainst(Node& n) {
  const Node* field = &nodes_[size_t(n.a)];
  const Node* constant = &nodes_[size_t(n.b)];
  Node::Compare c = n.compare;
  if (field->kind == Node::kNumber && constant->kind == Node::kNumberField) {
    // The constant on the left: the comparison seen from the field.
    std::swap(field, constant);
    c = c == Node::kLt   ? Node::kGt
        : c == Node::kGt ? Node::kLt
        : c == Node::kLe ? Node::kGe
        : c == Node::kGe ? Node::kLe
                         : c;
  }
  if (field->kind != Node::kNumberField || constant->kind != Node::kNumber ||
      std::isnan(constant->number))
    return;
  const double x = constant->number;
  NumberBounds b;
  constexpr uint64_t kNone = uint64_t{1} << 53;  // no mantissa reaches the bound
  // The least m in [0, 2^53) whose value v(m) satisfies `reaches`, a test
  // that once true stays true as m grows; kNone when none does.
  auto least = [](int fraction, auto reaches) {
    uint64_t lo = 0, hi = kNone;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (reaches(PlainDecimalValue(static_cast<int64_t>(mid), fraction, false)))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  for (int f = 0; f <= 18; ++f) {
    b.below[0][f] = least(f, [x](double v) { return v >= x; });
    b.above[0][f] = least(f, [x](double v) { return v > x; });
    b.below[1][f] = least(f, [x](double v) { return v >= -x; });
    b.above[1][f] = least(f, [x](double v) { return v > -x; });
  }
  b.zero = CompareNumbers(c, 0.0, x);
  bounds_.push_back(b);
  n.kind = Node::kFieldAgainst;
  n.compare = c;
  n.number = x;
  n.at = field->at;
  n.length = field->length;
  n.bounds = static_cast<int32_t>(bounds_.size() - 1);
}

bool RecordPrefilter::FieldAgainst(const Node& n, const uint8_t* record) const {
  const char* text = reinterpret_cast<const char*>(record + n.at);
  const DecimalText d = ReadDecimalText(text, n.length);
  const NumberBounds& b = bounds_[size_t(n.bounds)];
  if (d.digits == 0) return b.zero;
  if (!PlainDecimal(d))
    return CompareNumbers(n.compare, ReadNumber(text, n.length, false), n.number);
  const uint64_t m = static_cast<uint64_t>(d.mantissa);
  const int f = d.fraction;
  // Below, equal to or above the constant.
  bool less, greater;
  if (!d.negative) {
    less = m < b.below[0][f];
    greater = m >= b.above[0][f];
  } else {
    // -v below x when v is above -x, and the other way round.
    less = m >= b.above[1][f];
    greater = m < b.below[1][f];
  }
  switch (n.compare) {
    case Node::kEq:
      return !less && !greater;
    case Node::kNe:
      return less || greater;
    case Node::kLt:
      return less;
    case Node::kGt:
      return greater;
    case Node::kLe:
      return !greater;
    default:
      return !less;
  }
}

bool RecordPrefilter::MayHold(const uint8_t* record) const {
  return Truth(root_, record);
}

bool RecordPrefilter::Truth(int32_t i, const uint8_t* record) const {
  const Node& n = nodes_[size_t(i)];
  switch (n.kind) {
    case Node::kLogicalField:
      return LogicalTextTrue(static_cast<char>(record[n.at]));
    case Node::kDeleted:
      return record[0] == '*';
    case Node::kCompareNumbers:
      return CompareNumbers(n.compare, Number(n.a, record), Number(n.b, record));
    case Node::kFieldAgainst:
      return FieldAgainst(n, record);
    case Node::kCompareTexts:
      return CompareTexts(n.compare, TextOf(n.a, record), TextOf(n.b, record));
    case Node::kAnd:
      return Truth(n.a, record) && Truth(n.b, record);
    case Node::kOr:
      return Truth(n.a, record) || Truth(n.b, record);
    case Node::kNot:
      return !Truth(n.a, record);
    case Node::kEqualLogicals:
      return Truth(n.a, record) == Truth(n.b, record);
    case Node::kUnequalLogicals:
      return Truth(n.a, record) != Truth(n.b, record);
    default:
      return n.truth;
  }
}

double RecordPrefilter::Number(int32_t i, const uint8_t* record) const {
  const Node& n = nodes_[size_t(i)];
  if (n.kind == Node::kNumber) return n.number;
  if (n.kind == Node::kNegate) return -Number(n.a, record);
  return ReadNumber(reinterpret_cast<const char*>(record + n.at), n.length, false);
}

RecordPrefilter::Text RecordPrefilter::TextOf(int32_t i, const uint8_t* record) const {
  const Node& n = nodes_[size_t(i)];
  if (n.kind == Node::kText)
    return Text{reinterpret_cast<const uint8_t*>(n.text.data()),
                static_cast<uint16_t>(n.text.size()), false};
  return Text{record + n.at, n.length, true};
}

}  // namespace qv

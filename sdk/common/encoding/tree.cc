/*
 * Compares trees by JSON value, measures their nesting and prints them. TreeDepth keeps its own
 * stack and guards the recursive work: CheckDepth turns excess depth into an error, and TreeText
 * into a placeholder. TreeEqual recurses without that check, so its callers must bound the depth
 * first.
 */
#include "common/encoding/tree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestro::encoding {
namespace {

bool IsIntegral(const Tree& t) { return t.is_number_integer(); }  // signed or unsigned

// Compares two integers that may each be signed or unsigned.
bool IntegersEqual(const Tree& a, const Tree& b) {
  // Mixed signs need their own path: read as int64_t, 2^64-1 would become -1 and equal a real -1.
  if (a.is_number_unsigned() && b.is_number_unsigned()) {
    return a.get<uint64_t>() == b.get<uint64_t>();
  }
  if (!a.is_number_unsigned() && !b.is_number_unsigned()) {
    return a.get<int64_t>() == b.get<int64_t>();
  }
  const Tree& s = a.is_number_unsigned() ? b : a;
  const Tree& u = a.is_number_unsigned() ? a : b;
  const int64_t sv = s.get<int64_t>();
  // The sign test comes first because the cast would turn -1 into 18446744073709551615.
  return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
}

bool NumbersEqual(const Tree& a, const Tree& b) {
  if (IsIntegral(a) && IsIntegral(b)) return IntegersEqual(a, b);
  // One of them is a double: an integer equals it only when the double holds exactly that value.
  const double x = a.get<double>();
  const double y = b.get<double>();
  // NaN leaves here, unequal even to itself. Passing is not yet proof of equality, since
  // converting an integer may round: 9007199254740993 becomes 9007199254740992.0, which the loop
  // below then rejects.
  if (x != y) return false;
  for (const Tree* t : {&a, &b}) {
    if (!IsIntegral(*t)) continue;
    const Tree& other = (t == &a) ? b : a;
    const double d = other.get<double>();
    if (d != std::trunc(d)) return false;
    if (t->is_number_unsigned()) {
      // The range tests must precede the cast, because converting an out-of-range double to an
      // integer is undefined. The upper bounds are exclusive: the largest int64 rounds to 2^63 as
      // a double and is refused by the signed branch.
      if (d < 0 || d >= 18446744073709551616.0 || static_cast<uint64_t>(d) != t->get<uint64_t>()) {
        return false;
      }
    } else if (d < -9223372036854775808.0 || d >= 9223372036854775808.0 ||
               static_cast<int64_t>(d) != t->get<int64_t>()) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool TreeEqual(const Tree& a, const Tree& b) {
  // Must precede the type check, as signed, unsigned and floating numbers have different types.
  if (a.is_number() && b.is_number()) return NumbersEqual(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Tree::value_t::object: {
      // With equal sizes and unique keys, finding each key of `a` in `b` is enough.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !TreeEqual(it.value(), *other)) return false;
      }
      return true;
    }
    case Tree::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!TreeEqual(a[i], b[i])) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

int TreeDepth(const Tree& tree, int limit) {
  // Iterative, so that a tree built in memory to any depth cannot overflow the stack here.
  struct Frame {
    const Tree* node;
    int depth;
  };
  std::vector<Frame> stack{{&tree, 0}};
  int deepest = 0;
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    if (!f.node->is_structured()) continue;
    const int depth = f.depth + 1;
    deepest = std::max(deepest, depth);
    // Checked before the children are pushed, so with a limit of 0 or more the result never
    // exceeds limit + 1.
    if (deepest > limit) return deepest;
    for (const Tree& child : *f.node) stack.push_back({&child, depth});
  }
  return deepest;
}

Error CheckDepth(const Tree& tree) {
  if (TreeDepth(tree) > kMaxDepth) return Errorf("value nests deeper than %d levels", kMaxDepth);
  return Error();
}

std::string TreeText(const Tree& tree) {
  if (TreeDepth(tree) > kMaxDepth) return "<value nested too deeply to print>";
  // Without the replace handler, dump throws on invalid UTF-8.
  return tree.dump(-1, ' ', false, Tree::error_handler_t::replace);
}

void KestroFormat(FormatState& state, const Printed& printed) {
  state.AppendRaw(TreeText(printed.tree));
}

}  // namespace kestro::encoding

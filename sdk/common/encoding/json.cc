#include "common/encoding/json.h"

#include <cmath>
#include <utility>
#include <vector>

namespace kestro::encoding {
namespace {

// nlohmann's messages start with "[json.exception.<kind>.<id>] "; ours do not.
std::string StripExceptionPrefix(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// Builds a Tree from parse events with an explicit stack, refusing nesting beyond kMaxDepth.
// (nlohmann's own DOM builder has no depth limit.)
class BoundedBuilder {
 public:
  using number_integer_t = Tree::number_integer_t;
  using number_unsigned_t = Tree::number_unsigned_t;
  using number_float_t = Tree::number_float_t;
  using string_t = Tree::string_t;
  using binary_t = Tree::binary_t;

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(number_integer_t v) { return Put(v); }
  bool number_unsigned(number_unsigned_t v) { return Put(v); }
  bool number_float(number_float_t v, const string_t&) { return Put(v); }
  bool string(string_t& v) { return Put(std::move(v)); }
  bool binary(binary_t& v) { return Put(Tree::binary(std::move(v))); }
  bool start_object(size_t) { return Open(Tree::object()); }
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Open(Tree::array()); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = NewError(StripExceptionPrefix(ex.what()));
    return false;
  }

  Error error() const { return error_; }
  Tree& root() { return root_; }

 private:
  // Places `value` in the innermost open container (or as the root) and returns where it lives.
  Tree* Place(Tree value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Tree& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Tree& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool Put(Tree value) {
    Place(std::move(value));
    return true;
  }
  bool Open(Tree container) {
    if (static_cast<int>(stack_.size()) >= kMaxDepth) {
      error_ = Errorf("value nests deeper than %d levels", kMaxDepth);
      return false;
    }
    stack_.push_back(Place(std::move(container)));
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  Tree root_;
  std::vector<Tree*> stack_;  // open containers; pointers stay valid as only the last one grows
  std::string key_;
  Error error_;
};

}  // namespace

Result<Tree> ParseJson(std::string_view text) {
  if (text.size() > kMaxInputBytes) {
    return Errorf("document of %d bytes exceeds the limit of %d bytes", text.size(),
                  kMaxInputBytes);
  }
  BoundedBuilder builder;
  const bool ok = Tree::sax_parse(text.begin(), text.end(), &builder);
  if (!ok || builder.error()) {
    return builder.error() ? builder.error() : NewError("invalid JSON");
  }
  return std::move(builder.root());
}

Result<std::string> WriteJson(const Tree& tree) {
  if (Error err = CheckDepth(tree)) return err;
  // nlohmann writes NaN and infinities as null, which would change the value silently.
  std::vector<const Tree*> stack{&tree};
  while (!stack.empty()) {
    const Tree* t = stack.back();
    stack.pop_back();
    if (t->is_number_float() && !std::isfinite(t->get<double>())) {
      return Errorf("unsupported value: %v", t->get<double>());
    }
    if (t->is_structured()) {
      for (const Tree& child : *t) stack.push_back(&child);
    }
  }
  std::string out = tree.dump(4, ' ', false, Tree::error_handler_t::replace);
  out.push_back('\n');
  return out;
}

}  // namespace kestro::encoding

/*
 * Compiles JSON Schema documents into a graph of nodes and checks instance values against that
 * graph. Compilation walks the schema tree keyword by keyword, queues each $ref, and links the
 * queued references afterwards, loading further documents through the loader as references reach
 * them. The node set is then handed to the finished schema. Validation walks nodes and instance
 * together, recording failures with the location in both, and a depth limit turns an endless
 * reference cycle into an error.
 */
#include "common/workspace/jsonschema/schema.h"

#include <re2/re2.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "common/util/utf8.h"

namespace kestro::workspace::jsonschema {

using encoding::Tree;

namespace internal {

// One bit per type name, so a node can hold a set of allowed types: "string" with "null" is 32 | 1
// = 33.
enum TypeBit : uint8_t {
  kNull = 1 << 0,
  kBoolean = 1 << 1,
  kObject = 1 << 2,
  kArray = 1 << 3,
  kNumber = 1 << 4,
  kString = 1 << 5,
  kInteger = 1 << 6,
};

// One compiled (sub)schema.
struct Node {
  std::string location;  // absolute address: document URL "#" JSON pointer
  int boolean = -1;      // 0 or 1 for the schemas false and true; -1 for an object schema
  // Stays null until the compiler has worked through its queue of references; the target may be
  // this node itself or one that contains it.
  const Node* ref = nullptr;
  uint8_t types = 0;  // 0: no "type" keyword
  // An empty enum array is still a present one and matches no value, which is why absence is kept
  // apart from emptiness.
  std::optional<std::vector<Tree>> enum_values;
  std::vector<std::pair<std::string, const Node*>> properties;
  std::vector<std::pair<std::unique_ptr<RE2>, const Node*>> pattern_properties;
  std::vector<std::string> required;
  const Node* additional_properties = nullptr;
  const Node* items = nullptr;
  std::unique_ptr<RE2> pattern;
  std::optional<uint64_t> min_length;
  std::optional<uint64_t> max_length;
  std::vector<const Node*> one_of;
};

// Owns the nodes, which point at one another with raw pointers, so the set must outlive any use of
// its root.
struct CompiledSet {
  std::deque<Node> nodes;  // a deque keeps nodes in place as it grows
};

}  // namespace internal

namespace {

using internal::Node;

// Accepted and ignored when a schema is compiled. That includes "format", which therefore puts no
// limit on a string.
constexpr std::string_view kAnnotations[] = {
    "$comment", "title",     "description", "default",         "examples",         "deprecated",
    "readOnly", "writeOnly", "format",      "contentEncoding", "contentMediaType", "contentSchema",
};
// These keywords constrain instances but are not implemented. Skipping them silently would accept
// values the schema means to reject, so each one fails compilation.
constexpr std::string_view kRefused[] = {
    "$anchor",
    "$dynamicRef",
    "$dynamicAnchor",
    "$vocabulary",
    "$recursiveRef",
    "$recursiveAnchor",
    "allOf",
    "anyOf",
    "not",
    "if",
    "then",
    "else",
    "dependentSchemas",
    "prefixItems",
    "contains",
    "propertyNames",
    "unevaluatedItems",
    "unevaluatedProperties",
    "const",
    "multipleOf",
    "maximum",
    "exclusiveMaximum",
    "minimum",
    "exclusiveMinimum",
    "maxItems",
    "minItems",
    "uniqueItems",
    "maxContains",
    "minContains",
    "maxProperties",
    "minProperties",
    "dependentRequired",
};

bool In(std::string_view word, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

// "a/b" -> "a~1b", "a~b" -> "a~0b".
std::string EscapePointerToken(std::string_view token) {
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An escape needs two hex digits after the percent sign: %7E gives 7 * 16 + 14 = 126, a tilde, and
// a string that ends in %7 is an error.
Result<std::string> PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    const int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
    const int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return Errorf("bad escape in %q", s);
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The value a JSON pointer reaches in `doc`, or null.
const Tree* Resolve(const Tree& doc, std::string_view pointer) {
  const Tree* at = &doc;
  if (pointer.empty()) return at;
  if (pointer[0] != '/') return nullptr;
  size_t pos = 1;
  for (;;) {
    const size_t slash = pointer.find('/', pos);
    std::string_view raw =
        pointer.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
    std::string token;
    for (size_t i = 0; i < raw.size(); ++i) {
      // Each escape is decoded in a single pass, so "~01" becomes "~1" and is not decoded again
      // into a slash. A tilde before any other character stays as written.
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token += raw[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        token += raw[i];
      }
    }
    if (at->is_object()) {
      auto it = at->find(token);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      // An array index must be plain digits with no leading zero. The limit of nine digits keeps
      // the value within what std::stoul can return, so it cannot throw here.
      if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos ||
          (token.size() > 1 && token[0] == '0') || token.size() > 9) {
        return nullptr;
      }
      const size_t index = std::stoul(token);
      if (index >= at->size()) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return at;
    pos = slash + 1;
  }
}

// A colon marks a scheme when what precedes it starts with a letter and holds letters, digits,
// plus, minus or dot. "a/b:c" has none, because of the slash.
bool HasScheme(std::string_view ref) {
  const size_t colon = ref.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const char first = ref[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  for (char c : ref.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// `ref` (without its fragment) resolved against `base`, as RFC 3986 merges paths; dot segments
// are kept as they are.
std::string ResolveUrl(std::string_view base, std::string_view ref) {
  if (ref.empty()) return std::string(base);
  if (HasScheme(ref)) return std::string(ref);
  const size_t colon = HasScheme(base) ? base.find(':') : std::string_view::npos;
  size_t path_begin = colon == std::string_view::npos ? 0 : colon + 1;
  if (base.substr(path_begin).starts_with("//")) {
    const size_t slash = base.find('/', path_begin + 2);
    path_begin = slash == std::string_view::npos ? base.size() : slash;
  }
  const std::string origin(base.substr(0, path_begin));
  // A reference that brings its own authority keeps just the scheme of the base.
  if (ref.starts_with("//")) {
    return std::string(base.substr(0, colon == std::string_view::npos ? 0 : colon + 1)) +
           std::string(ref);
  }
  if (ref[0] == '/') return origin + std::string(ref);
  const std::string_view path = base.substr(path_begin);
  const size_t last = path.rfind('/');
  std::string dir;
  if (last != std::string_view::npos) {
    dir = std::string(path.substr(0, last + 1));
  } else if (path_begin == base.size() && path_begin > 0) {
    dir = "/";  // an authority with an empty path
  }
  return origin + dir + std::string(ref);
}

// Both parts are views into `url`, which must stay alive while they are used. A missing fragment
// and an empty one look the same to the caller.
std::pair<std::string_view, std::string_view> SplitFragment(std::string_view url) {
  const size_t hash = url.find('#');
  if (hash == std::string_view::npos) return {url, {}};
  return {url.substr(0, hash), url.substr(hash + 1)};
}

std::string_view TypeName(const Tree& v) {
  switch (v.type()) {
    case Tree::value_t::null:
      return "null";
    case Tree::value_t::boolean:
      return "boolean";
    case Tree::value_t::object:
      return "object";
    case Tree::value_t::array:
      return "array";
    case Tree::value_t::string:
      return "string";
    case Tree::value_t::number_integer:
    case Tree::value_t::number_unsigned:
      return "integer";
    default:
      return "number";
  }
}

// A float with no fractional part counts as an integer, so 3.0 passes and 3.5 does not; infinities
// and NaN are excluded first.
bool IsIntegral(const Tree& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && d == std::trunc(d);
}

bool TypeMatches(uint8_t types, const Tree& v) {
  using namespace internal;
  switch (v.type()) {
    case Tree::value_t::null:
      return types & kNull;
    case Tree::value_t::boolean:
      return types & kBoolean;
    case Tree::value_t::object:
      return types & kObject;
    case Tree::value_t::array:
      return types & kArray;
    case Tree::value_t::string:
      return types & kString;
    // Every numeric kind lands here. The number bit accepts integers too, while the integer bit
    // alone also needs an integral value.
    default:
      return (types & kNumber) || ((types & kInteger) && IsIntegral(v));
  }
}

// Names come out in table order, not in the order the schema listed them: ["string", "null"] reads
// "null or string".
std::string DescribeTypes(uint8_t types) {
  static constexpr std::pair<uint8_t, std::string_view> kNames[] = {
      {internal::kNull, "null"},      {internal::kBoolean, "boolean"},
      {internal::kObject, "object"},  {internal::kArray, "array"},
      {internal::kNumber, "number"},  {internal::kString, "string"},
      {internal::kInteger, "integer"}};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (!(types & bit)) continue;
    if (!out.empty()) out += " or ";
    out += name;
  }
  return out;
}

// Walks an instance against compiled nodes.
class Evaluator {
 public:
  // Returns whether `v` satisfies `n`. After a failed keyword it carries on with the others, so
  // one run can report several violations. `path` is a shared buffer holding the instance's JSON
  // pointer and is the same on return as on entry.
  bool Eval(const Node& n, const Tree& v, std::string& path, int depth) {
    // Depth grows on a reference, a child value and a oneOf branch. A $ref that leads back to
    // itself consumes no input, so this limit is what ends it.
    if (depth > kMaxEvaluationDepth) {
      too_deep_ = true;
      return false;
    }
    if (n.boolean == 1) return true;
    if (n.boolean == 0) {
      Report(path, n, "false", "no value is allowed here");
      return false;
    }
    bool ok = true;
    // Keywords beside $ref still apply, so a failure in the target does not end the checks on this
    // node.
    if (n.ref != nullptr && !Eval(*n.ref, v, path, depth + 1)) ok = false;
    if (too_deep_) return false;
    if (n.types != 0 && !TypeMatches(n.types, v)) {
      Report(path, n, "type", Sprintf("got %s, want %s", TypeName(v), DescribeTypes(n.types)));
      ok = false;
    }
    if (n.enum_values) {
      bool found = false;
      for (const Tree& e : *n.enum_values) found = found || encoding::TreeEqual(e, v);
      if (!found) {
        Report(path, n, "enum", "value is not one of the allowed values");
        ok = false;
      }
    }
    if (v.is_string()) {
      const std::string& s = v.get_ref<const std::string&>();
      // Lengths are counted in runes, as in the schema standard, so "é" has length 1 although it
      // takes two bytes.
      if (n.min_length && utf8::CountRunes(s) < *n.min_length) {
        Report(path, n, "minLength", Sprintf("length must be >= %d", *n.min_length));
        ok = false;
      }
      if (n.max_length && utf8::CountRunes(s) > *n.max_length) {
        Report(path, n, "maxLength", Sprintf("length must be <= %d", *n.max_length));
        ok = false;
      }
      // The match is unanchored: the pattern "b" accepts "abc" unless it carries its own ^ and $.
      if (n.pattern && !RE2::PartialMatch(s, *n.pattern)) {
        Report(path, n, "pattern", Sprintf("does not match pattern %q", n.pattern->pattern()));
        ok = false;
      }
    }
    if (v.is_object()) {
      for (const auto& [name, sub] : n.properties) {
        auto it = v.find(name);
        // An absent property is not a failure here; that is left to "required", which reports at
        // the object because the property has no location.
        if (it == v.end()) continue;
        if (!Child(*sub, *it, path, EscapePointerToken(name), depth)) ok = false;
      }
      for (const std::string& name : n.required) {
        if (v.find(name) == v.end()) {
          Report(path, n, "required", Sprintf("missing property %q", name));
          ok = false;
        }
      }
      // The pass over every member is needed just for these two keywords. A member may be listed
      // under "properties" and also match several patterns, and must then satisfy each of those
      // schemas; additionalProperties applies to members that neither one covers.
      if (!n.pattern_properties.empty() || n.additional_properties != nullptr) {
        for (auto it = v.begin(); it != v.end(); ++it) {
          bool declared = false;
          for (const auto& [name, sub] : n.properties) declared = declared || name == it.key();
          const std::string token = EscapePointerToken(it.key());
          for (const auto& [re, sub] : n.pattern_properties) {
            if (!RE2::PartialMatch(it.key(), *re)) continue;
            declared = true;
            if (!Child(*sub, it.value(), path, token, depth)) ok = false;
          }
          if (declared || n.additional_properties == nullptr) continue;
          if (!Child(*n.additional_properties, it.value(), path, token, depth)) ok = false;
        }
      }
    }
    if (v.is_array() && n.items != nullptr) {
      for (size_t i = 0; i < v.size(); ++i) {
        if (!Child(*n.items, v[i], path, std::to_string(i), depth)) ok = false;
      }
    }
    if (!n.one_of.empty()) {
      int matches = 0;
      // A counter rather than a flag, because a branch may hold a oneOf of its own, and leaving
      // the inner one must not turn reporting back on for the outer one.
      ++quiet_;
      for (const Node* sub : n.one_of) {
        if (Eval(*sub, v, path, depth + 1)) ++matches;
      }
      --quiet_;
      if (matches != 1) {
        Report(path, n, "oneOf",
               matches == 0 ? std::string("does not match any schema of oneOf")
                            : Sprintf("matches %d schemas of oneOf, want exactly one", matches));
        ok = false;
      }
    }
    // Once the depth limit has been hit the result is unreliable, for instance in a oneOf count,
    // so the value is not reported as valid.
    return ok && !too_deep_;
  }

  bool too_deep() const { return too_deep_; }
  std::vector<Violation>& violations() { return violations_; }

 private:
  bool Child(const Node& sub, const Tree& v, std::string& path, const std::string& token,
             int depth) {
    // The old length is kept so that the token can be cut off again after the call, leaving the
    // buffer right for the next sibling.
    const size_t size = path.size();
    path += '/';
    path += token;
    const bool ok = Eval(sub, v, path, depth + 1);
    path.resize(size);
    return ok;
  }

  void Report(const std::string& path, const Node& n, std::string_view keyword,
              std::string message) {
    if (quiet_ > 0) return;
    std::string where = n.location;
    // The location of a false schema is the schema itself, as no keyword failed.
    if (keyword != "false") where += "/" + std::string(keyword);
    violations_.push_back(Violation{path, std::move(where), std::move(message)});
  }

  int quiet_ = 0;  // inside oneOf branches, whose failures are not the instance's
  bool too_deep_ = false;
  std::vector<Violation> violations_;
};

}  // namespace

// The base class is initialised before the member, so Describe reads the list before it is moved
// away.
ValidationError::ValidationError(std::vector<Violation> violations)
    : ErrorDetail(Describe(violations)), violations_(std::move(violations)) {}

std::string ValidationError::Describe(const std::vector<Violation>& violations) {
  std::string out;
  for (const Violation& v : violations) {
    if (!out.empty()) out += "; ";
    // The root has an empty pointer, which is shown as "/" so that the message does not start with
    // a bare colon.
    out += Sprintf("%s: %s", v.instance_location.empty() ? "/" : v.instance_location, v.message);
  }
  return out;
}

// Fails for every address, so schemas can be compiled only with a loader that knows them.
Result<encoding::Tree> DefaultLoader(std::string_view url) {
  return Errorf("loading %q: no schema is known at this address", url);
}

Error Schema::Validate(const encoding::Tree& instance) const {
  Evaluator evaluator;
  std::string path;
  const bool ok = evaluator.Eval(*root_, instance, path, 0);
  // Checked before the result and the violations, because a walk that was cut short has not
  // decided whether the instance is valid.
  if (evaluator.too_deep()) {
    return Errorf("validating against %s: evaluation nests deeper than %d levels", root_->location,
                  kMaxEvaluationDepth);
  }
  if (ok) return Error();
  return Error::Make<ValidationError>(std::move(evaluator.violations()));
}

const std::string& Schema::location() const { return root_->location; }

// ---------------------------------------------------------------------------------------------
// Compilation.

class Compiler::Impl {
 public:
  explicit Impl(Loader loader) : loader_(std::move(loader)) {}

  // Nodes and queued references belong to one call and start afresh, while loaded documents and
  // their aliases are kept for later calls on the same compiler.
  Result<Schema> Compile(std::string_view url) {
    set_ = std::make_shared<internal::CompiledSet>();
    nodes_.clear();
    pending_.clear();
    Result<Node*> root = CompileUrl(url, url);
    if (!root.ok()) return root.error();
    // References are resolved once everything they may point into has been compiled; resolving
    // one may compile more, and add more references.
    while (!pending_.empty()) {
      // The entry is moved out before it is popped, since compiling the target may push more
      // references and move the vector's storage.
      auto [node, target] = std::move(pending_.back());
      pending_.pop_back();
      Result<Node*> resolved = CompileUrl(target, node->location);
      if (!resolved.ok()) return resolved.error();
      node->ref = *resolved;
    }
    return Schema(std::move(set_), *root);
  }

 private:
  struct Document {
    Tree tree;
    std::string base;  // its $id resolved against where it was loaded from
  };

  // Returns the cached document or loads it once. The pointers stay good as more documents arrive,
  // because std::map does not move its elements. A failed load is not remembered, so a later call
  // asks the loader again.
  Result<const Document*> Load(const std::string& url) {
    if (auto it = documents_.find(url); it != documents_.end()) return &it->second;
    Result<Tree> tree = loader_(url);
    if (!tree.ok()) return tree.error();
    if (Error err = encoding::CheckDepth(*tree)) return Errorf("loading %q: %w", url, err);
    Document doc{std::move(*tree), url};
    if (doc.tree.is_object()) {
      if (auto id = doc.tree.find("$id"); id != doc.tree.end()) {
        if (!id->is_string()) return Errorf("%s#: $id must be a string", url);
        // The view from SplitFragment points into the temporary string that ResolveUrl returns, so
        // it is copied before the statement ends. A fragment in $id is dropped.
        doc.base = std::string(SplitFragment(ResolveUrl(url, id->get<std::string>())).first);
      }
    }
    auto [it, inserted] = documents_.emplace(url, std::move(doc));
    // Locations and local references are built from the $id, so this entry leads them back to the
    // loaded document instead of asking the loader for the $id address.
    if (it->second.base != url) aliases_[it->second.base] = url;
    return &it->second;
  }

  // Compiles the schema at the absolute address `url` (the one a reference names).
  Result<Node*> CompileUrl(std::string_view url, std::string_view referrer) {
    auto [address, fragment] = SplitFragment(url);
    std::string doc_url(address);
    if (auto alias = aliases_.find(doc_url); alias != aliases_.end()) doc_url = alias->second;
    Result<const Document*> doc = Load(doc_url);
    if (!doc.ok()) return doc.error();
    // Percent escapes are decoded before the pointer is split, so %2F acts as a separator while ~1
    // stays inside its token. The decoded text is also part of the node key, so "%24defs" and
    // "$defs" lead to the same node.
    Result<std::string> pointer = PercentDecode(fragment);
    if (!pointer.ok()) return pointer.error();
    if (!pointer->empty() && (*pointer)[0] != '/') {
      return Errorf("%s: reference %q names an anchor, which is not supported", referrer, url);
    }
    const Tree* at = Resolve((*doc)->tree, *pointer);
    if (at == nullptr) return Errorf("%s: reference %q reaches nothing", referrer, url);
    // A target that was compiled before comes back from the node table. One that was not, such as
    // a schema under an unknown keyword, is compiled now.
    return CompileAt(**doc, *pointer, *at, 0);
  }

  // Makes at most one node per absolute address within a Compile call. Together with the queue for
  // $ref this lets recursive schemas end: a "#" inside a property finds the root node already in
  // the table and is linked to it.
  Result<Node*> CompileAt(const Document& doc, const std::string& pointer, const Tree& schema,
                          int depth) {
    const std::string key = doc.base + "#" + pointer;
    if (auto it = nodes_.find(key); it != nodes_.end()) return it->second;
    if (depth > encoding::kMaxDepth) return Errorf("%s: schema nests too deeply", key);
    Node& node = set_->nodes.emplace_back();
    node.location = key;
    // Entered before the keywords are read, so the address is taken from the moment the node
    // exists.
    nodes_[key] = &node;
    if (schema.is_boolean()) {
      node.boolean = schema.get<bool>() ? 1 : 0;
      return &node;
    }
    if (!schema.is_object()) return Errorf("%s: a schema must be an object or a boolean", key);
    for (auto it = schema.begin(); it != schema.end(); ++it) {
      if (Error err = Keyword(doc, pointer, node, it.key(), it.value(), depth)) return err;
    }
    return &node;
  }

  Result<Node*> Sub(const Document& doc, const std::string& pointer, std::string_view token,
                    const Tree& schema, int depth) {
    // The token is escaped so that the key equals the pointer a reference would write: a
    // definition named "a/b" is stored under "a~1b".
    return CompileAt(doc, pointer + "/" + EscapePointerToken(token), schema, depth + 1);
  }

  // Applies one keyword to `node`, compiling any schemas it holds. The first error ends the whole
  // compilation.
  Error Keyword(const Document& doc, const std::string& pointer, Node& node, const std::string& kw,
                const Tree& value, int depth) {
    const std::string where = node.location + "/" + EscapePointerToken(kw);
    if (In(kw, kAnnotations)) return Error();
    if (In(kw, kRefused)) return Errorf("%s: unsupported keyword %q", node.location, kw);
    if (kw == "$schema") {
      const std::string_view want = kDraft202012;
      // The draft's address is accepted with or without an empty fragment at its end.
      if (!value.is_string() || (value.get<std::string>() != want &&
                                 value.get<std::string>() != std::string(want) + "#")) {
        return Errorf("%s: unsupported $schema %v", where, encoding::Printed{value});
      }
      return Error();
    }
    if (kw == "$id") {
      // Each document has a single base address, worked out at load time, so a nested $id that
      // would change the base for its subtree is refused.
      if (!pointer.empty()) return Errorf("%s: $id is supported only at a document's root", where);
      return Error();  // applied when the document was loaded
    }
    if (kw == "$ref") {
      if (!value.is_string()) return Errorf("%s: must be a string", where);
      const std::string& ref = value.get_ref<const std::string&>();
      // A bare fragment stays in this document; anything else is resolved against its base. An
      // empty reference resolves to the base and, with the "#" added below, means the whole
      // document.
      std::string target = ref.starts_with("#") ? doc.base + ref : ResolveUrl(doc.base, ref);
      if (target.find('#') == std::string::npos) target += '#';
      pending_.emplace_back(&node, std::move(target));
      return Error();
    }
    if (kw == "$defs") {
      if (!value.is_object()) return Errorf("%s: must be an object", where);
      // The definitions are compiled even if nothing refers to them, so a mistake in an unused one
      // still fails the compilation.
      for (auto it = value.begin(); it != value.end(); ++it) {
        Result<Node*> sub = Sub(doc, pointer + "/$defs", it.key(), it.value(), depth);
        if (!sub.ok()) return sub.error();
      }
      return Error();
    }
    if (kw == "type") return Types(value, where, node);
    if (kw == "enum") {
      if (!value.is_array()) return Errorf("%s: must be an array", where);
      node.enum_values.emplace(value.begin(), value.end());
      return Error();
    }
    if (kw == "properties") {
      if (!value.is_object()) return Errorf("%s: must be an object", where);
      for (auto it = value.begin(); it != value.end(); ++it) {
        Result<Node*> sub = Sub(doc, pointer + "/properties", it.key(), it.value(), depth);
        if (!sub.ok()) return sub.error();
        node.properties.emplace_back(it.key(), *sub);
      }
      return Error();
    }
    if (kw == "required") {
      if (!value.is_array()) return Errorf("%s: must be an array", where);
      for (const Tree& name : value) {
        if (!name.is_string()) return Errorf("%s: must hold strings", where);
        node.required.push_back(name.get<std::string>());
      }
      return Error();
    }
    if (kw == "additionalProperties" || kw == "items") {
      // An array under "items" is turned away here, because the draft in use takes a single schema
      // for all elements.
      if (!value.is_object() && !value.is_boolean()) return Errorf("%s: must be a schema", where);
      Result<Node*> sub = CompileAt(doc, pointer + "/" + kw, value, depth + 1);
      if (!sub.ok()) return sub.error();
      (kw == "items" ? node.items : node.additional_properties) = *sub;
      return Error();
    }
    if (kw == "pattern") {
      if (!value.is_string()) return Errorf("%s: must be a string", where);
      // Patterns follow RE2 syntax, so lookaheads and backreferences are compile errors rather
      // than silent mismatches.
      Result<std::unique_ptr<RE2>> re = Pattern(value.get<std::string>(), where);
      if (!re.ok()) return re.error();
      node.pattern = std::move(*re);
      return Error();
    }
    if (kw == "patternProperties") {
      if (!value.is_object()) return Errorf("%s: must be an object", where);
      for (auto it = value.begin(); it != value.end(); ++it) {
        Result<std::unique_ptr<RE2>> re = Pattern(it.key(), where);
        if (!re.ok()) return re.error();
        Result<Node*> sub = Sub(doc, pointer + "/patternProperties", it.key(), it.value(), depth);
        if (!sub.ok()) return sub.error();
        node.pattern_properties.emplace_back(std::move(*re), *sub);
      }
      return Error();
    }
    if (kw == "minLength" || kw == "maxLength") {
      if (!IsIntegral(value) || value.get<double>() < 0) {
        return Errorf("%s: must be a non-negative integer", where);
      }
      const uint64_t n = value.is_number_float() ? static_cast<uint64_t>(value.get<double>())
                                                 : value.get<uint64_t>();
      (kw == "minLength" ? node.min_length : node.max_length) = n;
      return Error();
    }
    if (kw == "oneOf") {
      // An empty list could never have exactly one match, so it is refused at compile time.
      if (!value.is_array() || value.empty()) return Errorf("%s: must be a non-empty array", where);
      for (size_t i = 0; i < value.size(); ++i) {
        Result<Node*> sub = Sub(doc, pointer + "/oneOf", std::to_string(i), value[i], depth);
        if (!sub.ok()) return sub.error();
        node.one_of.push_back(*sub);
      }
      return Error();
    }
    return Error();  // not a 2020-12 keyword: an annotation
  }

  static Result<std::unique_ptr<RE2>> Pattern(const std::string& text, const std::string& where) {
    RE2::Options options;
    // Keeps RE2 from writing a bad pattern to the log as well; the error is returned to the
    // caller.
    options.set_log_errors(false);
    auto re = std::make_unique<RE2>(text, options);
    if (!re->ok()) return Errorf("%s: invalid pattern %q: %s", where, text, re->error());
    return re;
  }

  // Takes one name or a list of names. Repeating a name changes nothing, as the bits are or-ed
  // together.
  static Error Types(const Tree& value, const std::string& where, Node& node) {
    static constexpr std::pair<std::string_view, uint8_t> kTypes[] = {
        {"null", internal::kNull},      {"boolean", internal::kBoolean},
        {"object", internal::kObject},  {"array", internal::kArray},
        {"number", internal::kNumber},  {"string", internal::kString},
        {"integer", internal::kInteger}};
    auto add = [&](const Tree& name) -> Error {
      if (name.is_string()) {
        for (const auto& [n, bit] : kTypes) {
          if (name.get_ref<const std::string&>() == n) {
            node.types |= bit;
            return Error();
          }
        }
      }
      return Errorf("%s: unknown type %v", where, encoding::Printed{name});
    };
    if (value.is_array()) {
      // Without this check the set would stay 0, which the evaluator reads as having no type limit
      // at all.
      if (value.empty()) return Errorf("%s: must name at least one type", where);
      for (const Tree& name : value) {
        if (Error err = add(name)) return err;
      }
      return Error();
    }
    return add(value);
  }

  Loader loader_;
  std::map<std::string, Document> documents_;   // by the address they were loaded from
  std::map<std::string, std::string> aliases_;  // $id -> address loaded from
  std::shared_ptr<internal::CompiledSet> set_;
  std::map<std::string, Node*> nodes_;                  // by absolute address
  std::vector<std::pair<Node*, std::string>> pending_;  // references to resolve
};

Compiler::Compiler(Loader loader) : impl_(std::make_unique<Impl>(std::move(loader))) {}
Compiler::~Compiler() = default;

Result<Schema> Compiler::Compile(std::string_view url) { return impl_->Compile(url); }

}  // namespace kestro::workspace::jsonschema

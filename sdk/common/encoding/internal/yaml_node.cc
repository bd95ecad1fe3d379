/*
 * Parses YAML text into nodes that know their byte positions, and turns those nodes into value
 * trees. ParseYaml pulls events from libfyaml one at a time and passes them to a Builder, which
 * keeps the open collections on a stack and hangs each new node under the innermost one. Depth,
 * size and duplicate keys are checked while the nodes are built, so the later recursive walks have
 * a bound. ToTree and NodeEquals walk the finished nodes, following aliases to their targets, and
 * share ScalarValue for the scalars. Aliases are raw pointers into the same tree, so a node must
 * not outlive its document.
 */
#include "common/encoding/internal/yaml_node.h"

#include <libfyaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "common/encoding/type_error.h"

namespace kestro::encoding::internal {
namespace {

// What the "!!" handle expands to. TagText puts it in front, and the tag checks below strip it
// again.
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// ---------------------------------------------------------------------------------------------
// Scalar resolution (YAML 1.2 core schema).

bool IsDigits(std::string_view s, bool (*digit)(char)) {
  // An empty run is no number, which is why a lone "-" stays a string.
  return !s.empty() && std::all_of(s.begin(), s.end(), digit);
}
bool Dec(char c) { return c >= '0' && c <= '9'; }
bool Oct(char c) { return c >= '0' && c <= '7'; }
bool Hex(char c) { return Dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool IsFloatText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const size_t int_begin = i;
  while (i < s.size() && Dec(s[i])) ++i;
  const bool int_digits = i > int_begin;
  bool frac_digits = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t frac_begin = i;
    while (i < s.size() && Dec(s[i])) ++i;
    frac_digits = i > frac_begin;
  }
  // One side of the point is enough, so "1." and ".5" pass, while "." and "-" do not.
  if (!int_digits && !frac_digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    // The exponent's digits must reach the end of the text, so "1e" and "1e5x" are strings.
    if (!IsDigits(s.substr(i), Dec)) return false;
    return true;
  }
  // Anything left over makes it a string: "1.2.3" stops at its second point, at index 3 of 5.
  return i == s.size();
}

// Expects text that IsFloatText accepted. The leading '+' is dropped because std::from_chars does
// not take one.
Tree ParseFloat(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Beyond a double's range: a negative exponent underflows to zero, a positive one overflows
    // to an infinity, as strtod gives.
    const bool negative = s[0] == '-';
    const size_t e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  return v;
}

// Expects text whose digits ResolvePlain has checked for this base. The result is an int64_t if it
// fits, then a uint64_t, then a double: 18446744073709551615 stays a uint64_t, and
// 99999999999999999999 becomes a double.
Tree ParseInteger(std::string_view s, int base) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    // The sign is handled apart, since the magnitude is read as an unsigned number.
    s.remove_prefix(1);
  }
  if (base != 10) s.remove_prefix(2);  // 0o or 0x
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec == std::errc::result_out_of_range) {
    // Too large for any integer type: keep its magnitude as a double.
    double d = 0;
    // Setting bit 0x20 lowercases a hex letter, so both 'F' and 'f' give 'f' - 'a' + 10 = 15.
    for (char c : s) d = d * base + (Dec(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    return negative ? -d : d;
  }
  if (!negative) {
    if (magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(magnitude);
    }
    return magnitude;
  }
  // The bound is 2^63, one more than the largest int64_t, so -9223372036854775808 still fits.
  // Subtracting from an unsigned 0 wraps instead of overflowing.
  if (magnitude <= uint64_t{1} << 63) return static_cast<int64_t>(0 - magnitude);
  return -static_cast<double>(magnitude);
}

// ---------------------------------------------------------------------------------------------
// Building the node tree from events.

std::string TokenText(fy_token* token) {
  if (token == nullptr) return "";
  size_t len = 0;
  const char* text = fy_token_get_text(token, &len);
  // The text is copied, because ParseYaml frees the event as soon as it has been handled.
  return text == nullptr ? std::string() : std::string(text, len);
}

// Joins the tag's handle and suffix, so "!!int" becomes "tag:yaml.org,2002:int". Other handles are
// kept as written.
std::string TagText(fy_token* token) {
  if (token == nullptr) return "";
  size_t handle_len = 0;
  size_t suffix_len = 0;
  const char* handle = fy_tag_token_handle(token, &handle_len);
  const char* suffix = fy_tag_token_suffix(token, &suffix_len);
  std::string_view h = handle ? std::string_view(handle, handle_len) : std::string_view();
  std::string_view s = suffix ? std::string_view(suffix, suffix_len) : std::string_view();
  if (h == "!!") return std::string(kCoreTagPrefix) + std::string(s);
  return std::string(h) + std::string(s);
}

// Collects libfyaml's diagnostics; the first error becomes the parse error's message.
void CollectDiagnostic(fy_diag*, void* user, const char* buf, size_t len) {
  auto* text = static_cast<std::string*>(user);
  // The size is checked before a piece of at most 4096 bytes is added, so the text stays under
  // 8192 bytes however much is reported.
  if (text->size() < 4096) text->append(buf, std::min<size_t>(len, 4096));
}

// Rewrites "<input>:LINE:COLUMN: error: MESSAGE\n..." as "line LINE, column COLUMN: MESSAGE".
std::string DescribeDiagnostic(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  const size_t marker = first.find(": error: ");
  if (marker == std::string_view::npos) {
    return first.empty() ? std::string("invalid YAML") : std::string(first);
  }
  // 9 is the length of ": error: ".
  std::string_view message = first.substr(marker + 9);
  std::string_view where = first.substr(0, marker);
  const size_t colon2 = where.rfind(':');
  // A colon at index 0 has nothing before it, and colon2 - 1 would wrap around to npos.
  const size_t colon1 = colon2 == std::string_view::npos || colon2 == 0
                            ? std::string_view::npos
                            : where.rfind(':', colon2 - 1);
  if (colon1 == std::string_view::npos) return std::string(message);
  return Sprintf("line %s, column %s: %s", where.substr(colon1 + 1, colon2 - colon1 - 1),
                 where.substr(colon2 + 1), message);
}

// Builds the node tree from events given in stream order. Nodes are owned by their parent, or by
// root_ at the top, and stay at the same heap address when they are moved into place. That is what
// lets open_, anchors_ and alias targets hold raw pointers.
class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  // Handles one event; sets `done` at the end of the first document.
  Error Handle(fy_event* event, bool* done) {
    switch (event->type) {
      // Stopping here means that text after the first document is never examined, even if it is
      // malformed.
      case FYET_DOCUMENT_END:
      case FYET_STREAM_END:
        *done = true;
        return Error();
      case FYET_SCALAR:
        return Scalar(event);
      case FYET_ALIAS:
        return Alias(event);
      case FYET_MAPPING_START:
      case FYET_SEQUENCE_START:
        return Open(event);
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END:
        return Close(event);
      default:
        // Events such as the start of the stream or the document carry no node.
        return Error();
    }
  }

  // Moves the root out, so it works once. The root is null if no node was attached.
  YamlDocument Take() { return YamlDocument{std::move(root_)}; }

 private:
  // Fills in what all kinds of node share: positions, line, anchor and tag. Scalar, Alias and
  // Close then correct the range, because libfyaml's marks do not always cover the node's whole
  // text.
  std::unique_ptr<YamlNode> Start(fy_event* event, NodeKind kind) {
    auto node = std::make_unique<YamlNode>();
    node->kind = kind;
    const fy_mark* start = fy_event_start_mark(event);
    const fy_mark* end = fy_event_end_mark(event);
    node->begin = start ? start->input_pos : 0;
    node->end = end ? end->input_pos : node->begin;
    node->line = start ? start->line : 0;
    node->props_begin = node->begin;
    // In YAML an alias can have neither an anchor nor a tag.
    if (kind != NodeKind::kAlias) {
      fy_token* anchor = fy_event_get_anchor_token(event);
      fy_token* tag = fy_event_get_tag_token(event);
      if (anchor != nullptr) {
        node->anchor = TokenText(anchor);
        // The anchor token's mark is just past its '&'.
        const size_t pos = fy_token_start_mark(anchor)->input_pos;
        node->props_begin = std::min(node->props_begin, pos > 0 ? pos - 1 : pos);
      }
      if (tag != nullptr) {
        node->tag = TagText(tag);
        node->props_begin = std::min(node->props_begin, fy_token_start_mark(tag)->input_pos);
      }
    }
    return node;
  }

  // Makes a scalar and widens its range from the token to the text as written. In "k: 'v'" the
  // token covers bytes 4 to 5, and the node covers 3 to 6 with its quotes.
  Error Scalar(fy_event* event) {
    auto node = Start(event, NodeKind::kScalar);
    node->value = TokenText(fy_event_get_token(event));
    switch (fy_event_get_node_style(event)) {
      case FYNS_SINGLE_QUOTED:
        node->style = NodeStyle::kSingleQuoted;
        break;
      case FYNS_DOUBLE_QUOTED:
        node->style = NodeStyle::kDoubleQuoted;
        break;
      case FYNS_LITERAL:
        node->style = NodeStyle::kLiteral;
        break;
      case FYNS_FOLDED:
        node->style = NodeStyle::kFolded;
        break;
      case FYNS_PLAIN:
        node->style = NodeStyle::kPlain;
        break;
      default:
        node->style = NodeStyle::kPlain;
        node->empty = node->value.empty();
        break;
    }
    // Only plain style counts as empty. A quoted '' is written text and keeps its positions.
    if (node->style == NodeStyle::kPlain && node->value.empty()) node->empty = true;
    if (node->empty) {
      // Close skips empty nodes, so these zeros never pull a collection's range to the start of
      // the text.
      node->begin = node->end = node->props_begin = 0;
    } else if (node->style == NodeStyle::kSingleQuoted || node->style == NodeStyle::kDoubleQuoted) {
      // The token lies inside the quotes.
      if (node->begin > 0) --node->begin;
      if (node->end < text_.size()) ++node->end;
    } else if (node->style == NodeStyle::kLiteral || node->style == NodeStyle::kFolded) {
      // The token is the content; the indicator ('|' or '>') opens the header line before it.
      const size_t indicator = text_.substr(0, node->begin).find_last_of("|>");
      if (indicator != std::string_view::npos) node->begin = indicator;
    }
    // props_begin was set before begin moved back over the quote or the indicator, so it has to
    // follow.
    if (!node->empty) node->props_begin = std::min(node->props_begin, node->begin);
    return Attach(std::move(node));
  }

  Error Alias(fy_event* event) {
    auto node = Start(event, NodeKind::kAlias);
    node->style = NodeStyle::kAlias;
    if (node->begin > 0) --node->begin;  // the mark is just past the '*'
    node->props_begin = node->begin;
    const std::string name = TokenText(fy_event_get_token(event));
    // A node is registered only once it is complete, so an alias inside its own anchored
    // collection is not found. This keeps the tree free of cycles.
    auto it = anchors_.find(name);
    if (it == anchors_.end()) {
      return Errorf("line %d: unknown anchor %q referenced", node->line + 1, name);
    }
    node->target = it->second;
    // Taking over the target's height and weight counts the expansion without doing it.
    node->height = it->second->height;
    node->weight = it->second->weight;
    return Attach(std::move(node));
  }

  Error Open(fy_event* event) {
    // Checked before the node is made, so the stack never holds more than kMaxDepth collections.
    if (static_cast<int>(open_.size()) >= kMaxDepth) {
      return Errorf("value nests deeper than %d levels", kMaxDepth);
    }
    const bool mapping = event->type == FYET_MAPPING_START;
    auto node = Start(event, mapping ? NodeKind::kMapping : NodeKind::kSequence);
    node->style =
        fy_event_get_node_style(event) == FYNS_FLOW ? NodeStyle::kFlow : NodeStyle::kBlock;
    // The pointer has to be taken before the node is moved into its parent.
    YamlNode* raw = node.get();
    // The node is not complete yet: its height and weight are known only in Close, which also
    // registers its anchor.
    if (Error err = Attach(std::move(node), /*complete=*/false)) return err;
    open_.push_back(raw);
    return Error();
  }

  // Finishes the innermost open collection. Start and end events come in pairs, so the stack is
  // not empty here.
  Error Close(fy_event* event) {
    YamlNode* node = open_.back();
    open_.pop_back();
    if (node->style == NodeStyle::kFlow) {
      const fy_mark* end = fy_event_end_mark(event);
      if (end != nullptr) node->end = end->input_pos;
    } else {
      // A block collection has no closing bracket, so it ends where its last written child ends.
      for (const auto& child : node->children) {
        if (!child->empty) node->end = std::max(node->end, child->end);
      }
      if (node->kind == NodeKind::kMapping && !node->children.empty()) {
        const YamlNode& first_key = *node->children.front();
        // Begins at the first key's properties, so an anchor or tag on that key counts as part of
        // the mapping.
        if (!first_key.empty) node->begin = first_key.props_begin;
      }
      node->props_begin = std::min(node->props_begin, node->begin);
    }
    int height = 0;
    // The collection counts as one value, and so does each key: {k: v} weighs 3. An alias adds the
    // full weight of its target.
    size_t weight = 1;
    for (const auto& child : node->children) {
      height = std::max(height, child->height);
      weight += child->weight;
    }
    node->height = height + 1;
    node->weight = weight;
    // The stack check in Open sees only the nesting in the text. Aliases can build a deeper value
    // from shallow lines, and this catches it.
    if (node->height > kMaxDepth) return Errorf("value nests deeper than %d levels", kMaxDepth);
    if (node->kind == NodeKind::kMapping) {
      if (Error err = CheckKeys(*node)) return err;
    }
    return Complete(node);
  }

  // Compares keys by their text alone, because a value tree's keys are strings: 1 and "1" count as
  // the same key, and an alias counts as the scalar it names.
  Error CheckKeys(const YamlNode& mapping) {
    std::map<std::string, int> seen;  // ordered: no input can make it degrade
    for (size_t i = 0; i < mapping.children.size(); i += 2) {
      const YamlNode& key = *mapping.children[i];
      std::string text;
      if (!KeyText(key, &text)) continue;  // a collection key fails when the value is built
      auto [it, inserted] = seen.emplace(text, key.line);
      if (!inserted) {
        return Errorf("line %d: mapping key %q already defined at line %d", key.line + 1, text,
                      it->second + 1);
      }
    }
    return Error();
  }

  // Runs once a node's weight is final. An anchor name used again replaces the earlier node for
  // the aliases that follow, while aliases already read keep their target.
  Error Complete(const YamlNode* node) {
    if (node->weight > kMaxValues) {
      return Errorf("document holds more than %d values once its aliases are expanded", kMaxValues);
    }
    if (!node->anchor.empty()) anchors_[node->anchor] = node;
    return Error();
  }

  // Hands the node to the innermost open collection, or makes it the root when none is open. In a
  // mapping, keys and values simply arrive in turn.
  Error Attach(std::unique_ptr<YamlNode> node, bool complete = true) {
    const YamlNode* raw = node.get();
    if (open_.empty()) {
      root_ = std::move(node);
    } else {
      open_.back()->children.push_back(std::move(node));
    }
    return complete ? Complete(raw) : Error();
  }

  // A view, not a copy: the text must outlive the builder.
  std::string_view text_;
  std::unique_ptr<YamlNode> root_;
  std::vector<YamlNode*> open_;
  std::unordered_map<std::string, const YamlNode*> anchors_;
};

struct ParserDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};
struct DiagDeleter {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};

// ---------------------------------------------------------------------------------------------
// Values.

Error TagMismatch(const YamlNode& node, std::string_view tag) {
  return NewTypeError(
      Sprintf("line %d: cannot decode %q as %s", node.line + 1, node.value, Sprintf("!!%s", tag)));
}

// The tag decides first, then the style. Without a tag only a plain scalar is resolved, so 2 is a
// number and "2" a string.
Result<Tree> ScalarValue(const YamlNode& node) {
  const bool plain = node.style == NodeStyle::kPlain;
  if (node.tag.empty()) return plain ? ResolvePlain(node.value) : Tree(node.value);
  if (!node.tag.starts_with(kCoreTagPrefix)) {
    // "!" and application tags carry no meaning for a plain value tree: take the text as it
    // would resolve without them ("!" marks a string).
    return plain && node.tag != "!" ? ResolvePlain(node.value) : Tree(node.value);
  }
  const std::string_view tag = std::string_view(node.tag).substr(kCoreTagPrefix.size());
  // The text is taken as written: binary data is not decoded and a timestamp is not parsed.
  if (tag == "str" || tag == "binary" || tag == "timestamp") return Tree(node.value);
  // Resolves quoted text too, so !!int "3" gives 3.
  const Tree resolved = ResolvePlain(node.value);
  if (tag == "int" && resolved.is_number_integer()) return resolved;
  // An integer is widened, so !!float 3 gives 3.0. The reverse fails: !!int 3.0 ends in the
  // mismatch below, as does a core tag not listed here.
  if (tag == "float" && resolved.is_number()) return Tree(resolved.get<double>());
  if (tag == "bool" && resolved.is_boolean()) return resolved;
  if (tag == "null" && resolved.is_null()) return resolved;
  return TagMismatch(node, tag);
}

// Passes a collection without a tag or with an application tag. A core tag has to fit the kind of
// node, so !!map on [1] is a TypeError.
Error CheckCollectionTag(const YamlNode& node) {
  if (!node.tag.starts_with(kCoreTagPrefix)) return Error();
  const std::string_view tag = std::string_view(node.tag).substr(kCoreTagPrefix.size());
  const std::string_view want = node.kind == NodeKind::kMapping ? "map" : "seq";
  if (tag == want || (node.kind == NodeKind::kMapping && (tag == "omap" || tag == "set"))) {
    return Error();
  }
  return NewTypeError(Sprintf("line %d: cannot decode a %s as !!%s", node.line + 1,
                              node.kind == NodeKind::kMapping ? "mapping" : "sequence", tag));
}

}  // namespace

Tree ResolvePlain(std::string_view s) {
  // This also rules out empty text, which the reads of s[0] below depend on.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  std::string_view unsigned_part = s;
  if (s[0] == '-' || s[0] == '+') unsigned_part.remove_prefix(1);
  // Integers are tried before floats, since IsFloatText accepts "42" as well and would make it a
  // double.
  if (IsDigits(unsigned_part, Dec)) return ParseInteger(s, 10);
  // Octal needs the "0o" prefix, so "0777" was already taken as decimal 777. This form and the hex
  // one take no sign: "-0x1F" stays a string.
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && IsDigits(s.substr(2), Oct)) {
    return ParseInteger(s, 8);
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && IsDigits(s.substr(2), Hex)) {
    return ParseInteger(s, 16);
  }
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    return s[0] == '-' ? -std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::infinity();
  }
  // No sign is allowed here, so "-.nan" stays a string.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  if (IsFloatText(s)) return ParseFloat(s);
  return std::string(s);
}

// Gives the key's text unresolved: a key written as 1 is "1", and a key left out is "". On false,
// the output is left as it was.
bool KeyText(const YamlNode& key, std::string* text) {
  const YamlNode& resolved = key.Resolved();
  if (resolved.kind != NodeKind::kScalar) return false;
  *text = resolved.value;
  return true;
}

Result<YamlDocument> ParseYaml(std::string_view text) {
  // Refuses oversized input before the parser is created.
  if (text.size() > kMaxInputBytes) {
    return Errorf("document of %d bytes exceeds the limit of %d bytes", text.size(),
                  kMaxInputBytes);
  }
  std::string diagnostics;
  fy_diag_cfg diag_cfg;
  fy_diag_cfg_default(&diag_cfg);
  diag_cfg.fp = nullptr;
  diag_cfg.output_fn = CollectDiagnostic;
  diag_cfg.user = &diagnostics;
  diag_cfg.level = FYET_ERROR;
  // Colour codes in the message could hide the ": error: " that DescribeDiagnostic looks for.
  diag_cfg.colorize = false;
  std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&diag_cfg));
  if (!diag) return NewError("cannot create a YAML parser");

  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  cfg.diag = diag.get();
  // Declared after diag, so it is destroyed first, while the diagnostics object it was given still
  // exists.
  std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser) return NewError("cannot create a YAML parser");
  // An empty string is a valid (empty) stream; libfyaml wants a non-null pointer.
  if (fy_parser_set_string(parser.get(), text.empty() ? "" : text.data(), text.size()) != 0) {
    return NewError("cannot read the YAML text");
  }

  Builder builder(text);
  bool done = false;
  while (!done) {
    fy_event* event = fy_parser_parse(parser.get());
    if (event == nullptr) {
      // A null event means either an error or the end of the events, and only the stream error
      // tells them apart.
      if (fy_parser_get_stream_error(parser.get()))
        return NewError(DescribeDiagnostic(diagnostics));
      break;
    }
    Error err = builder.Handle(event, &done);
    // Freed before the error is looked at, so both paths release it.
    fy_parser_event_free(parser.get(), event);
    if (err) return err;
  }
  return builder.Take();
}

// Recursion goes at most kMaxDepth collections deep, aliases included, because Close rejected
// anything higher. Each use of an alias builds its own copy of the target's value.
Result<Tree> ToTree(const YamlNode& node) {
  const YamlNode& n = node.Resolved();
  switch (n.kind) {
    case NodeKind::kScalar:
      return ScalarValue(n);
    case NodeKind::kSequence: {
      if (Error err = CheckCollectionTag(n)) return err;
      Tree out = Tree::array();
      for (const auto& child : n.children) {
        Result<Tree> item = ToTree(*child);
        if (!item.ok()) return item.error();
        out.push_back(std::move(*item));
      }
      return out;
    }
    case NodeKind::kMapping: {
      if (Error err = CheckCollectionTag(n)) return err;
      Tree out = Tree::object();
      for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
        std::string key;
        if (!KeyText(*n.children[i], &key)) {
          return NewTypeError(
              Sprintf("line %d: a collection cannot be a mapping key", n.children[i]->line + 1));
        }
        Result<Tree> value = ToTree(*n.children[i + 1]);
        if (!value.ok()) return value.error();
        out[key] = std::move(*value);
      }
      return out;
    }
    // Not reached: a target is a node with an anchor, and Start gives aliases none, so one step
    // resolves them.
    case NodeKind::kAlias:
      break;
  }
  return NewError("alias without a target");
}

// Compares without building a tree for the collections, and stops at the first difference.
bool NodeEquals(const YamlNode& node, const Tree& value) {
  const YamlNode& n = node.Resolved();
  switch (n.kind) {
    case NodeKind::kScalar: {
      Result<Tree> v = ScalarValue(n);
      return v.ok() && TreeEqual(*v, value);
    }
    case NodeKind::kSequence: {
      // An error from the tag check converts to true, so a collection with a wrong tag is unequal.
      if (!value.is_array() || value.size() != n.children.size() || CheckCollectionTag(n)) {
        return false;
      }
      for (size_t i = 0; i < n.children.size(); ++i) {
        if (!NodeEquals(*n.children[i], value[i])) return false;
      }
      return true;
    }
    case NodeKind::kMapping: {
      // The node holds two children for each entry. With equal counts and no duplicate keys,
      // finding every key of the node in the value is enough, whatever the order.
      if (!value.is_object() || value.size() * 2 != n.children.size() || CheckCollectionTag(n)) {
        return false;
      }
      for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
        std::string key;
        if (!KeyText(*n.children[i], &key)) return false;
        auto it = value.find(key);
        if (it == value.end() || !NodeEquals(*n.children[i + 1], *it)) return false;
      }
      return true;
    }
    case NodeKind::kAlias:
      break;
  }
  return false;
}

}  // namespace kestro::encoding::internal

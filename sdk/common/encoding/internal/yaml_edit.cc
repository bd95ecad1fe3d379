#include "common/encoding/internal/yaml_edit.h"

#include <optional>
#include <utility>
#include <vector>

#include "common/encoding/internal/yaml_node.h"
#include "common/encoding/internal/yaml_writer.h"
#include "common/util/logging/logging.h"

namespace kestro::encoding::internal {
namespace {

// Text that replaces the bytes [begin, end) of the document.
struct Splice {
  size_t begin = 0;
  size_t end = 0;
  std::string text;
};

// Where a node stands, which decides how a value written in its place must look.
struct Context {
  enum Kind { kRoot, kMapValue, kSeqItem, kFlow } kind = kRoot;
  size_t indicator = 0;  // just past the entry's ':' or the item's '-'
  int column = 0;        // the column of the entry's key or the item's dash
};

Error Unsupported(const YamlNode& node, std::string_view what) {
  return Errorf("line %d: cannot edit %s in place", node.line + 1, what);
}

class Editor {
 public:
  explicit Editor(std::string_view text) : text_(text) {}

  // The splice that makes `old` hold `value`, or nothing when it already does.
  Result<std::optional<Splice>> Merge(const YamlNode& old, const Tree& value, const Context& ctx) {
    if (NodeEquals(old, value)) return std::optional<Splice>();
    const bool object = value.is_object() && !value.empty();
    const bool array = value.is_array() && !value.empty();
    if (old.style == NodeStyle::kBlock && ctx.kind != Context::kFlow) {
      if (old.kind == NodeKind::kMapping && object) return MergeBlockMapping(old, value, ctx);
      if (old.kind == NodeKind::kSequence && array) return MergeBlockSequence(old, value, ctx);
    }
    if (old.style == NodeStyle::kFlow && ((old.kind == NodeKind::kMapping && object) ||
                                          (old.kind == NodeKind::kSequence && array))) {
      return MergeFlow(old, value);
    }
    if (old.kind == NodeKind::kScalar && !old.empty && !value.is_structured() &&
        (old.style == NodeStyle::kPlain || old.style == NodeStyle::kSingleQuoted ||
         old.style == NodeStyle::kDoubleQuoted)) {
      return std::optional<Splice>(ReplaceScalar(old, value));
    }
    return Replace(old, value, ctx);
  }

 private:
  size_t LineStart(size_t pos) const {
    const size_t nl = text_.rfind('\n', pos == 0 ? 0 : pos - 1);
    return (pos == 0 || nl == std::string_view::npos) ? 0 : nl + 1;
  }

  // The end of the line that `pos` is on, past its line feed; `pos` itself when it starts a line
  // that a block scalar's last line feed reached.
  size_t LineEnd(size_t pos) const {
    if (pos > 0 && text_[pos - 1] == '\n') return pos;
    const size_t nl = text_.find('\n', pos);
    return nl == std::string_view::npos ? text_.size() : nl + 1;
  }

  // Just past the ':' that follows `key`.
  Result<size_t> Colon(const YamlNode& key) const {
    if (key.empty) return Unsupported(key, "an empty mapping key");
    size_t p = key.end;
    while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t')) ++p;
    if (p >= text_.size() || text_[p] != ':') return Unsupported(key, "an explicit mapping key");
    return p + 1;
  }

  // The positions of the dashes of a block sequence's items.
  Result<std::vector<size_t>> Dashes(const YamlNode& seq) const {
    std::vector<size_t> dashes;
    if (seq.begin >= text_.size() || text_[seq.begin] != '-') {
      return Unsupported(seq, "a sequence without its dash");
    }
    dashes.push_back(seq.begin);
    for (size_t i = 1; i < seq.children.size(); ++i) {
      const YamlNode& prev = *seq.children[i - 1];
      size_t p = dashes.back() + 1;
      if (!prev.empty) {
        Result<size_t> end = EndOf(prev);
        if (!end.ok()) return end.error();
        p = *end;
      }
      p = LineEnd(p);
      for (;;) {
        while (p < text_.size() && text_[p] == ' ') ++p;
        if (p >= text_.size()) return Unsupported(seq, "a sequence item");
        if (text_[p] == '\n') {
          ++p;
        } else if (text_[p] == '#') {
          p = LineEnd(p + 1);
        } else if (text_[p] == '-') {
          break;
        } else {
          return Unsupported(seq, "a sequence item");
        }
      }
      dashes.push_back(p);
    }
    return dashes;
  }

  // One past the last byte of a node's text; for a block collection, of its last value.
  Result<size_t> EndOf(const YamlNode& node) const {
    if (node.style != NodeStyle::kBlock) return node.end;
    const YamlNode& last = *node.children.back();
    if (node.kind == NodeKind::kMapping) {
      if (!last.empty) return EndOf(last);
      return Colon(*node.children[node.children.size() - 2]);
    }
    if (!last.empty) return EndOf(last);
    Result<std::vector<size_t>> dashes = Dashes(node);
    if (!dashes.ok()) return dashes.error();
    return dashes->back() + 1;
  }

  std::string Anchor(const YamlNode& old) const {
    return old.anchor.empty() ? std::string() : "&" + old.anchor + " ";
  }

  // A scalar replaced where it stands, in its quoting style when that can hold the new value.
  Splice ReplaceScalar(const YamlNode& old, const Tree& value) const {
    std::string text;
    if (value.is_string()) {
      const std::string& s = value.get_ref<const std::string&>();
      switch (old.style) {
        case NodeStyle::kSingleQuoted:
          text = SingleQuotable(s) ? SingleQuoted(s) : DoubleQuoted(s);
          break;
        case NodeStyle::kDoubleQuoted:
          text = DoubleQuoted(s);
          break;
        default:
          text = PlainSafe(s) ? s : DoubleQuoted(s);
          break;
      }
    } else {
      text = InlineScalar(value);
    }
    // The old tag goes with the old value: the new value's type is its own.
    return Splice{old.props_begin, old.end, Anchor(old) + text};
  }

  // `value` written in place of `old`, whatever their kinds.
  Result<std::optional<Splice>> Replace(const YamlNode& old, const Tree& value,
                                        const Context& ctx) const {
    Splice splice;
    if (ctx.kind == Context::kFlow) {
      if (old.empty) return Unsupported(old, "an empty value in a flow collection");
      return std::optional<Splice>(Splice{old.props_begin, old.end, Anchor(old) + Flow(value)});
    }
    if (ctx.kind == Context::kRoot) {
      splice.begin = old.props_begin;
      WriteBlock(value, 0, splice.text);
    } else if (ctx.kind == Context::kMapValue) {
      splice.begin = ctx.indicator;
      WriteEntryValue(value, ctx.column, splice.text);
    } else {
      splice.begin = ctx.indicator;
      splice.text = " ";
      WriteBlock(value, ctx.column + 2, splice.text);
    }
    splice.end = splice.begin;
    if (!old.empty) {
      Result<size_t> end = EndOf(old);
      if (!end.ok()) return end.error();
      splice.end = *end;
    }
    const bool at_line_end = splice.end > splice.begin && text_[splice.end - 1] == '\n';
    if (!at_line_end && splice.text.find('\n') != std::string::npos) {
      // What followed the old value on its line can only be a comment; it cannot follow a value
      // written over several lines (it would join a literal block), so it goes with the old value.
      const size_t line_end = LineEnd(splice.end);
      if (line_end > splice.end && text_[line_end - 1] == '\n') {
        splice.end = line_end;
        splice.text += '\n';
      } else {
        splice.end = line_end;
      }
    } else if (at_line_end) {
      splice.text += '\n';
    }
    return std::optional<Splice>(std::move(splice));
  }

  // Joins the blocks of a block collection's new text, each a run of whole lines, and strips up
  // to `column` spaces of indentation from the first.
  static std::string Join(const std::vector<std::string>& blocks, int column) {
    std::string out;
    for (const std::string& block : blocks) {
      if (!out.empty() && out.back() != '\n') out += '\n';
      out += block;
    }
    size_t strip = 0;
    while (strip < static_cast<size_t>(column) && strip < out.size() && out[strip] == ' ') ++strip;
    return out.substr(strip);
  }

  // The text of [begin, end) with `splice` applied inside it.
  Result<std::string> Apply(size_t begin, size_t end, const std::optional<Splice>& splice,
                            const YamlNode& node) const {
    if (!splice) return std::string(text_.substr(begin, end - begin));
    if (splice->begin < begin || splice->end > end || splice->begin > splice->end) {
      return Unsupported(node, "a value spread over its neighbours' lines");
    }
    std::string out(text_.substr(begin, splice->begin - begin));
    out += splice->text;
    out.append(text_.substr(splice->end, end - splice->end));
    return out;
  }

  // Where a block collection's first block begins. A collection that begins on a line after its
  // key or dash owns the lines in between (the comments above its first entry); one that begins
  // on the line of its key or dash, or at the root, begins at its first entry.
  size_t FirstBlock(size_t first_entry, const Context& ctx) const {
    if (ctx.kind == Context::kMapValue || ctx.kind == Context::kSeqItem) {
      if (LineStart(first_entry) > ctx.indicator) return LineEnd(ctx.indicator);
    }
    return first_entry;
  }

  Result<std::optional<Splice>> MergeBlockMapping(const YamlNode& old, const Tree& value,
                                                  const Context& ctx) {
    const size_t pairs = old.children.size() / 2;
    const int column = static_cast<int>(old.begin - LineStart(old.begin));
    const size_t first = FirstBlock(old.begin, ctx);
    // Blocks are whole lines, except that the first block begins at the first entry when the
    // collection shares its line with what precedes it; Join strips the indentation added to
    // make it whole.
    const int strip = first == old.begin ? column : 0;
    struct Entry {
      std::string key;
      size_t block_begin = 0;
      size_t colon = 0;
      size_t line_end = 0;
    };
    std::vector<Entry> entries(pairs);
    for (size_t i = 0; i < pairs; ++i) {
      const YamlNode& key = *old.children[2 * i];
      const YamlNode& val = *old.children[2 * i + 1];
      Entry& e = entries[i];
      if (key.empty || !KeyText(key, &e.key)) return Unsupported(key, "a complex mapping key");
      Result<size_t> colon = Colon(key);
      if (!colon.ok()) return colon.error();
      e.colon = *colon;
      size_t value_end = e.colon;
      if (!val.empty) {
        Result<size_t> end = EndOf(val);
        if (!end.ok()) return end.error();
        value_end = *end;
      }
      e.line_end = LineEnd(value_end);
      e.block_begin = i == 0 ? first : entries[i - 1].line_end;
    }

    std::vector<std::string> blocks;
    for (auto it = value.begin(); it != value.end(); ++it) {
      size_t found = pairs;
      for (size_t i = 0; i < pairs; ++i) {
        if (entries[i].key == it.key()) {
          found = i;
          break;
        }
      }
      if (found == pairs) {
        std::string block(static_cast<size_t>(column), ' ');
        block += Key(it.key());
        block += ':';
        WriteEntryValue(it.value(), column, block);
        block += '\n';
        blocks.push_back(std::move(block));
        continue;
      }
      const Entry& e = entries[found];
      Context ctx{Context::kMapValue, e.colon, column};
      Result<std::optional<Splice>> splice = Merge(*old.children[2 * found + 1], it.value(), ctx);
      if (!splice.ok()) return splice.error();
      Result<std::string> block = Apply(e.block_begin, e.line_end, *splice, old);
      if (!block.ok()) return block.error();
      if (found == 0) block->insert(0, static_cast<size_t>(strip), ' ');
      blocks.push_back(std::move(*block));
    }
    return std::optional<Splice>(Splice{first, entries.back().line_end, Join(blocks, strip)});
  }

  Result<std::optional<Splice>> MergeBlockSequence(const YamlNode& old, const Tree& value,
                                                   const Context& ctx) {
    Result<std::vector<size_t>> dashes = Dashes(old);
    if (!dashes.ok()) return dashes.error();
    const size_t count = old.children.size();
    const int column = static_cast<int>((*dashes)[0] - LineStart((*dashes)[0]));
    const size_t first = FirstBlock((*dashes)[0], ctx);
    const int strip = first == (*dashes)[0] ? column : 0;
    std::vector<size_t> line_ends(count);
    for (size_t i = 0; i < count; ++i) {
      const YamlNode& item = *old.children[i];
      size_t end = (*dashes)[i] + 1;
      if (!item.empty) {
        Result<size_t> e = EndOf(item);
        if (!e.ok()) return e.error();
        end = *e;
      }
      line_ends[i] = LineEnd(end);
    }

    std::vector<std::string> blocks;
    for (size_t i = 0; i < value.size(); ++i) {
      if (i >= count) {
        std::string block(static_cast<size_t>(column), ' ');
        block += "- ";
        WriteBlock(value[i], column + 2, block);
        block += '\n';
        blocks.push_back(std::move(block));
        continue;
      }
      Context ctx{Context::kSeqItem, (*dashes)[i] + 1, column};
      Result<std::optional<Splice>> splice = Merge(*old.children[i], value[i], ctx);
      if (!splice.ok()) return splice.error();
      const size_t block_begin = i == 0 ? first : line_ends[i - 1];
      Result<std::string> block = Apply(block_begin, line_ends[i], *splice, old);
      if (!block.ok()) return block.error();
      if (i == 0) block->insert(0, static_cast<size_t>(strip), ' ');
      blocks.push_back(std::move(*block));
    }
    return std::optional<Splice>(Splice{first, line_ends.back(), Join(blocks, strip)});
  }

  Result<std::optional<Splice>> MergeFlow(const YamlNode& old, const Tree& value) {
    Splice whole{old.props_begin, old.end, Anchor(old) + Flow(value)};
    std::vector<std::pair<const YamlNode*, const Tree*>> pairs;
    if (old.kind == NodeKind::kMapping) {
      if (old.children.size() != value.size() * 2) return std::optional<Splice>(std::move(whole));
      size_t i = 0;
      for (auto it = value.begin(); it != value.end(); ++it, i += 2) {
        std::string key;
        if (!KeyText(*old.children[i], &key) || key != it.key()) {
          return std::optional<Splice>(std::move(whole));
        }
        pairs.emplace_back(old.children[i + 1].get(), &it.value());
      }
    } else {
      if (old.children.size() != value.size()) return std::optional<Splice>(std::move(whole));
      for (size_t i = 0; i < value.size(); ++i)
        pairs.emplace_back(old.children[i].get(), &value[i]);
    }
    std::string out;
    size_t pos = old.begin;
    for (const auto& [node, v] : pairs) {
      Result<std::optional<Splice>> splice = Merge(*node, *v, Context{Context::kFlow, 0, 0});
      if (!splice.ok()) return std::optional<Splice>(std::move(whole));
      if (!*splice) continue;
      if ((*splice)->begin < pos || (*splice)->end > old.end) {
        return std::optional<Splice>(std::move(whole));
      }
      out.append(text_.substr(pos, (*splice)->begin - pos));
      out += (*splice)->text;
      pos = (*splice)->end;
    }
    out.append(text_.substr(pos, old.end - pos));
    return std::optional<Splice>(Splice{old.begin, old.end, std::move(out)});
  }

  std::string_view text_;
};

// Whether `text` reads back as `value`.
bool ReadsAs(std::string_view text, const Tree& value) {
  Result<YamlDocument> doc = ParseYaml(text);
  if (!doc.ok()) return false;
  if (!doc->root) return value.is_null();
  Result<Tree> tree = ToTree(*doc->root);
  return tree.ok() && TreeEqual(*tree, value);
}

}  // namespace

Result<std::string> EditYaml(std::string_view text, const Tree& value) {
  if (Error err = CheckDepth(value)) return err;
  Result<YamlDocument> doc = ParseYaml(text);
  if (!doc.ok()) return doc.error();
  Result<std::string> fresh = WriteYaml(value);
  if (!fresh.ok()) return fresh.error();

  if (!doc->root) {
    // Only comments (or nothing): keep them, and write the value after them.
    std::string out(text);
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += *fresh;
    return out;
  }
  if (doc->root->empty) return fresh;

  Editor editor(text);
  Result<std::optional<Splice>> splice = editor.Merge(*doc->root, value, Context{});
  if (!splice.ok()) {
    util::logging::V(3).Infof("editing YAML in place: %v; writing the document anew",
                              splice.error());
    return fresh;
  }
  if (!*splice) return std::string(text);
  std::string out(text.substr(0, (*splice)->begin));
  out += (*splice)->text;
  out.append(text.substr((*splice)->end));
  if (!ReadsAs(out, value)) {
    util::logging::V(3).Infof(
        "editing YAML in place did not give the new value; writing the "
        "document anew");
    return fresh;
  }
  return out;
}

}  // namespace kestro::encoding::internal

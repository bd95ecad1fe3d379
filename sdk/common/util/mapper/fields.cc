/*
 * Turns a record type into the flat list of keyed entries that encoding works from. StructFields
 * walks the tree of embedded records and collects pointers to the plain fields; structFieldsTags
 * then looks up each configured tag name on each of those fields and parses the value into a key
 * with optional and skip marks. Misuse, such as a type that is not a record or an unknown tag
 * part, ends in a contract failure and not in a returned error.
 */
#include "common/util/mapper/fields.h"

#include <algorithm>
#include <deque>
#include <string_view>

#include "common/util/contract/contract.h"

namespace kestro::util::mapper {

std::vector<const Field*> StructFields(const Type* t) {
  contract::Assertf(t->kind() == Kind::kRecord,
                    "StructFields only valid on struct types; %v is not one (kind %v)", t,
                    KindName(t->kind()));
  std::vector<const Field*> fields;
  // Taking records from the front and adding embedded ones at the back gives the breadth-first
  // order. Nothing tracks visited records, so one embedded along two paths lists its fields twice.
  std::deque<const Type*> level{t};
  while (!level.empty()) {
    const Type* record = level.front();
    level.pop_front();
    for (const Field& f : record->fields()) {
      if (!f.embedded) {
        fields.push_back(&f);
      } else if (f.type_desc()->kind() == Kind::kRecord) {
        level.push_back(f.type_desc());
      }
    }
  }
  return fields;
}

namespace internal {

namespace {

bool Contains(const std::vector<std::string>& list, std::string_view part) {
  return std::find(list.begin(), list.end(), part) != list.end();
}

// The parts of `s` between commas; at least one.
std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  // The parts are views into the caller's string, which must outlive them. "k,optional" yields "k"
  // and then "optional"; a trailing comma yields an empty last part.
  for (size_t comma; (comma = s.find(',')) != std::string_view::npos; s.remove_prefix(comma + 1)) {
    parts.push_back(s.substr(0, comma));
  }
  parts.push_back(s);
  return parts;
}

}  // namespace

std::vector<structFieldTags> structFieldsTags(const Type* t, const Opts& opts) {
  // A non-empty list replaces the defaults and does not add to them.
  const std::vector<std::string>& tags = opts.Tags.empty() ? DefaultTags() : opts.Tags;
  const std::vector<std::string>& optional_tags =
      opts.OptionalTags.empty() ? DefaultOptionalTags() : opts.OptionalTags;
  const std::vector<std::string>& skip_tags =
      opts.SkipTags.empty() ? DefaultSkipTags() : opts.SkipTags;

  std::vector<structFieldTags> entries;
  for (const Field* f : StructFields(t)) {
    for (const std::string& tag : tags) {
      const std::optional<std::string> value = f->Lookup(tag);
      if (!value || value->empty()) continue;
      const std::vector<std::string_view> parts = Split(*value);
      structFieldTags entry{.Info = f, .Key = std::string(parts[0])};
      entry.Skip = entry.Key == "-";
      for (size_t i = 1; i < parts.size(); ++i) {
        // Parts must match exactly, spaces included. The optional list is tried first, so a part
        // named in both lists marks the field optional and does not skip it.
        if (Contains(optional_tags, parts[i])) {
          entry.Optional = true;
        } else if (Contains(skip_tags, parts[i])) {
          entry.Skip = true;
        } else {
          contract::Failf("Unrecognized tagpart on field %v.%v: %v", t, f->name, parts[i]);
        }
      }
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

}  // namespace internal
}  // namespace kestro::util::mapper

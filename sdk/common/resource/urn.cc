/*
 * Builds resource URNs and takes them apart again by scanning for "::". The four part accessors go
 * through Part, which works on the text after the prefix that URNName has asserted. NewURN is the
 * inverse, and Rename combines the two.
 */
#include "common/resource/urn.h"

#include "common/util/contract/contract.h"

namespace kestro::resource {
namespace {

// The number of non-overlapping "::" separated parts of `s`, scanning from the left.
size_t CountParts(std::string_view s) {
  size_t parts = 1;
  for (size_t at = s.find(kURNNameDelimiter); at != std::string_view::npos;
       at = s.find(kURNNameDelimiter, at + kURNNameDelimiter.size())) {
    ++parts;
  }
  return parts;
}

}  // namespace

bool URN::IsValid() const {
  const std::string_view u = *this;
  return u.size() > 10 && u.starts_with(kURNPrefix) && CountParts(u) == 4;
}

std::string_view URN::URNName() const {
  const std::string_view u = *this;
  // This must come before the substr: a text shorter than the prefix would make substr throw, and
  // a longer one would lose characters that are not a prefix.
  util::contract::Assertf(u.starts_with(kURNPrefix), "Urn is: '%s'", u);
  return u.substr(kURNPrefix.size());
}

// Drops one leading part per round until `index` is reached: for "s::p::t::n" and index 1, "s::"
// is removed and "p" returned. The last part has no delimiter after it, so substr(0, npos) takes
// the whole rest.
std::string_view URN::Part(size_t index) const {
  std::string_view rest = URNName();
  for (size_t i = 0;; ++i) {
    const size_t at = rest.find(kURNNameDelimiter);
    if (i == index) return rest.substr(0, at);
    if (at == std::string_view::npos) return {};
    rest.remove_prefix(at + kURNNameDelimiter.size());
  }
}

std::string_view URN::Stack() const { return Part(0); }
std::string_view URN::Project() const { return Part(1); }
tokens::Type URN::QualifiedType() const { return tokens::Type(Part(2)); }
std::string_view URN::Name() const { return Part(3); }

tokens::Type URN::Type() const {
  const std::string_view qualified = Part(2);
  // The last "$" counts, because the parent's qualified type may hold more of them: "a$b$c" gives
  // "c".
  const size_t at = qualified.rfind(kURNTypeDelimiter);
  return tokens::Type(at == std::string_view::npos ? qualified : qualified.substr(at + 1));
}

URN URN::Rename(std::string_view name) const {
  // The qualified type already includes the parent's types, so the parent argument is empty;
  // passing one would prepend it a second time.
  return NewURN(Stack(), Project(), "", QualifiedType(), name);
}

std::string URN::Quote() const { return "'" + String() + "'"; }

URN NewURN(std::string_view stack, std::string_view project, std::string_view parent_type,
           std::string_view base_type, std::string_view name) {
  std::string qualified(base_type);
  if (!parent_type.empty()) {
    qualified = std::string(parent_type) + std::string(kURNTypeDelimiter) + qualified;
  }
  std::string urn(kURNPrefix);
  for (std::string_view part : {stack, project, std::string_view(qualified)}) {
    urn.append(part);
    urn.append(kURNNameDelimiter);
  }
  urn.append(name);
  return URN(std::move(urn));
}

}  // namespace kestro::resource

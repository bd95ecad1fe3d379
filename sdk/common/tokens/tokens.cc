/*
 * Splits colon-separated tokens into their parts and tests text against the name grammars. The
 * accessors first count colons and stop the program through a contract assertion when too few are
 * present, then cut the text at a position found by internal::delimiter. Type delegates to
 * ModuleMember once primitives are handled, and ModuleMember::Package goes through Module, so the
 * member-level check runs before the module-level one. PackageOfType and ProviderPackageOf return
 * an empty name for text of the wrong shape instead of failing.
 */
#include "common/tokens/tokens.h"

#include <re2/re2.h>

#include <algorithm>

#include "common/util/contract/contract.h"
#include "common/util/utf8.h"

namespace kestro::tokens {

namespace contract = util::contract;

namespace {

constexpr std::string_view kNamePattern = "[A-Za-z0-9_.-][A-Za-z0-9_.-]*";

const RE2& NameRegexp() {
  static const RE2* re = new RE2(std::string(kNamePattern));
  return *re;
}

const RE2& QNameRegexp() {
  // Each "/" must have a non-empty name on both sides, so "a//b", "/s3" and "s3/" do not match.
  static const RE2* re =
      new RE2("(" + std::string(kNamePattern) + "/)*" + std::string(kNamePattern));
  return *re;
}

size_t CountColons(std::string_view s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), ':'));
}

void RequireModuleDelimiter(std::string_view tok) {
  contract::Assertf(CountColons(tok) >= 1, "Module token '%v' missing module delimiter", tok);
}

void RequireMemberDelimiter(std::string_view tok) {
  contract::Assertf(CountColons(tok) >= 2,
                    "Module member token '%v' missing module member delimiter", tok);
}

}  // namespace

namespace internal {

// Callers must check the colon count first, because a short token still yields an index: "aws:s3"
// with n = 2 gives 3, the first colon. With n of zero or less nothing is scanned and the result is
// -1.
int delimiter(std::string_view token, int n) {
  int found = -1;
  for (size_t i = 0; i < token.size() && n > 0; ++i) {
    if (token[i] == ':') {
      found = static_cast<int>(i);
      --n;
    }
  }
  return found;
}

}  // namespace internal

bool IsName(std::string_view s) { return RE2::FullMatch(s, NameRegexp()); }

bool IsQName(std::string_view s) { return RE2::FullMatch(s, QNameRegexp()); }

Name QName::Name() const {
  const std::string_view q = *this;
  const size_t slash = q.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? q : q.substr(slash + 1);
  // The assertion covers the returned part alone; the text before the last "/" is not examined
  // here.
  contract::Assertf(IsName(name), "QName %q has invalid name %q", q, name);
  return tokens::Name(name);
}

QName QName::Namespace() const {
  const std::string_view q = *this;
  const size_t slash = q.rfind('/');
  const std::string_view ns = slash == std::string_view::npos ? "" : q.substr(0, slash);
  contract::Assertf(IsQName(ns), "QName %q has invalid namespace %q", q, ns);
  return QName(ns);
}

Package Module::Package() const {
  const std::string_view t = *this;
  RequireModuleDelimiter(t);
  return tokens::Package(t.substr(0, static_cast<size_t>(internal::delimiter(t, 1))));
}

ModuleName Module::Name() const {
  const std::string_view t = *this;
  RequireModuleDelimiter(t);
  return ModuleName(t.substr(static_cast<size_t>(internal::delimiter(t, 1)) + 1));
}

Package ModuleMember::Package() const { return Module().Package(); }

Module ModuleMember::Module() const {
  const std::string_view t = *this;
  RequireMemberDelimiter(t);
  return tokens::Module(t.substr(0, static_cast<size_t>(internal::delimiter(t, 2))));
}

ModuleMemberName ModuleMember::Name() const {
  const std::string_view t = *this;
  RequireMemberDelimiter(t);
  return ModuleMemberName(t.substr(static_cast<size_t>(internal::delimiter(t, 2)) + 1));
}

bool Type::Primitive() const { return CountColons(*this) == 0; }

Package Type::Package() const {
  if (Primitive()) return tokens::Package();
  // A token with one colon, such as "aws:s3", is not primitive, so it reaches ModuleMember and
  // fails its two-colon assertion.
  return ModuleMember(String()).Package();
}

Module Type::Module() const {
  if (Primitive()) return tokens::Module();
  return ModuleMember(String()).Module();
}

TypeName Type::Name() const {
  if (Primitive()) return TypeName(String());
  return TypeName(ModuleMember(String()).Name().String());
}

// For "aws:s3/bucket:Bucket" the colons are at 3 and 13, so mod is "s3/bucket". Its last segment
// "bucket" equals the name with its first letter lowered, and dropping it leaves "aws:s3:Bucket".
std::string Type::DisplayName() const {
  const std::string_view t = *this;
  if (CountColons(t) != 2) return std::string(t);
  const size_t c1 = t.find(':');
  const size_t c2 = t.find(':', c1 + 1);
  const std::string_view pkg = t.substr(0, c1);
  const std::string_view mod = t.substr(c1 + 1, c2 - c1 - 1);
  const std::string_view name = t.substr(c2 + 1);
  const size_t slash = mod.rfind('/');
  if (slash == std::string_view::npos) return std::string(t);
  if (mod.substr(slash + 1) != utf8::LowerFirst(name)) return std::string(t);
  return Sprintf("%v:%v:%v", pkg, mod.substr(0, slash), name);
}

Type ProviderType(std::string_view pkg) {
  return Type(std::string(kProviderTypePrefix) + std::string(pkg));
}

PackageName PackageOfType(std::string_view type) {
  // Stricter than Type::Package: "a:b:c:d" gives an empty name here, but "a" there.
  if (CountColons(type) != 2) return PackageName();
  return PackageName(type.substr(0, type.find(':')));
}

PackageName ProviderPackageOf(const Type& type) {
  // The count is tested first because type.Module() would stop the program on a token with one
  // colon.
  if (CountColons(type) <= 1 || type.Module().String() != kProvidersModule) return PackageName();
  return PackageName(type.Name().String());
}

}  // namespace kestro::tokens

// Type tokens: the names of resource types, functions and methods.
//
// A type token reads package ":" module ":" member ("aws:s3/bucket:Bucket"); a token without any
// ":" names a primitive type ("string"). Each kind of token is its own string type. The accessors
// that need delimiters check for them with contract assertions: they are applied to tokens that
// generated code or the engine produced.
//
// Example:
//   tokens::Type t("kestro:providers:aws");
//   t.Module().String();  // "kestro:providers"
//   t.Name().String();    // "aws"
#ifndef KESTRO_COMMON_TOKENS_TOKENS_H_
#define KESTRO_COMMON_TOKENS_TOKENS_H_

#include <string>
#include <string_view>

#include "common/util/named_string.h"
#include "kestro_tokens_export.h"

namespace kestro::tokens {

// The single parts of tokens.
// A package's name.
struct PackageName : NamedString<PackageName> {
  // The text given.
  using NamedString::NamedString;
  // What `%T` prints.
  static constexpr std::string_view kTypeName = "tokens.PackageName";
};
// A module's name inside its package.
struct ModuleName : NamedString<ModuleName> {
  // The text given.
  using NamedString::NamedString;
  // What `%T` prints.
  static constexpr std::string_view kTypeName = "tokens.ModuleName";
};
// A member's name inside its module.
struct ModuleMemberName : NamedString<ModuleMemberName> {
  // The text given.
  using NamedString::NamedString;
  // What `%T` prints.
  static constexpr std::string_view kTypeName = "tokens.ModuleMemberName";
};
// A type's name inside its module.
struct TypeName : NamedString<TypeName> {
  // The text given.
  using NamedString::NamedString;
  // What `%T` prints.
  static constexpr std::string_view kTypeName = "tokens.TypeName";
};

// A simple name: one or more of [A-Za-z0-9_.-].
struct Name : NamedString<Name> {
  // The text given.
  using NamedString::NamedString;
  // What `%T` prints.
  static constexpr std::string_view kTypeName = "tokens.Name";
};

// A qualified name: names joined by "/" ("s3/bucket").
struct KESTRO_TOKENS_EXPORT QName : NamedString<QName> {
  // The text given.
  using NamedString::NamedString;
  // What `%T` prints.
  static constexpr std::string_view kTypeName = "tokens.QName";

  // The part after the last "/", or the whole name when there is none.
  // REQUIRES: that part is a valid name ("QName %q has invalid name %q").
  tokens::Name Name() const;
  // The part before the last "/".
  // REQUIRES: that part is a valid qualified name ("QName %q has invalid namespace %q"); a name
  // without "/" has the empty namespace, which is not.
  tokens::QName Namespace() const;
};

// A package token: "aws".
struct Package : NamedString<Package> {
  // The text given.
  using NamedString::NamedString;
  // What `%T` prints.
  static constexpr std::string_view kTypeName = "tokens.Package";
};

// A module token: package ":" module ("kestro:providers").
struct KESTRO_TOKENS_EXPORT Module : NamedString<Module> {
  // The text given.
  using NamedString::NamedString;
  // What `%T` prints.
  static constexpr std::string_view kTypeName = "tokens.Module";

  // The text before the first ":". REQUIRES: the token has a ":".
  tokens::Package Package() const;
  // The text after the first ":". REQUIRES: the token has a ":".
  tokens::ModuleName Name() const;
};

// A module member token: package ":" module ":" member
// ("metaprovider:index:Configurer/awsProvider").
struct KESTRO_TOKENS_EXPORT ModuleMember : NamedString<ModuleMember> {
  // The text given.
  using NamedString::NamedString;
  // What `%T` prints.
  static constexpr std::string_view kTypeName = "tokens.ModuleMember";

  // The package of the token's module. REQUIRES: at least two ":".
  tokens::Package Package() const;
  // The text before the second ":". REQUIRES: at least two ":".
  tokens::Module Module() const;
  // Everything after the second ":", later colons included. REQUIRES: at least two ":".
  tokens::ModuleMemberName Name() const;
};

// A type token (package:module:member) or a primitive type name (no ":").
struct KESTRO_TOKENS_EXPORT Type : NamedString<Type> {
  // The text given.
  using NamedString::NamedString;
  // What `%T` prints.
  static constexpr std::string_view kTypeName = "tokens.Type";

  // Whether the token has no ":" (a primitive type).
  bool Primitive() const;
  // Empty for a primitive, else the package. REQUIRES: a primitive or at least two ":".
  tokens::Package Package() const;
  // Empty for a primitive, else the module. REQUIRES: a primitive or at least two ":".
  tokens::Module Module() const;
  // The whole token for a primitive, else the member. REQUIRES: as for Package().
  tokens::TypeName Name() const;
  // The token without a module segment that repeats the name: "aws:s3/bucket:Bucket" displays
  // as "aws:s3:Bucket"; every other token unchanged.
  std::string DisplayName() const;
};

// Well-known tokens.
inline constexpr std::string_view kStackType = "kestro:kestro:Stack";
inline constexpr std::string_view kProviderTypePrefix = "kestro:providers:";
inline constexpr std::string_view kProvidersModule = "kestro:providers";
inline constexpr std::string_view kGetResourceToken = "kestro:kestro:getResource";

// The type of the provider resource of package `pkg`: "kestro:providers:" + pkg.
KESTRO_TOKENS_EXPORT Type ProviderType(std::string_view pkg);

// The package that provides resources of `type` for provider selection: the first of exactly
// three ":"-separated parts; empty when the token does not split into exactly three parts.
KESTRO_TOKENS_EXPORT PackageName PackageOfType(std::string_view type);

// When `type` is a provider type (more than one ":" and the module is exactly
// "kestro:providers"), the provider's package name (its member, "aws" for
// "kestro:providers:aws"); else empty.
KESTRO_TOKENS_EXPORT PackageName ProviderPackageOf(const Type& type);

// Whether `s` is a name: one or more of [A-Za-z0-9_.-].
KESTRO_TOKENS_EXPORT bool IsName(std::string_view s);
// Whether `s` is a qualified name: names separated by "/".
KESTRO_TOKENS_EXPORT bool IsQName(std::string_view s);

namespace internal {
// The index of the n-th ":" of `token` scanning from the left; when fewer than n follow, the
// index of the last one found; -1 when there is none.
KESTRO_TOKENS_EXPORT int delimiter(std::string_view token, int n);
}  // namespace internal

}  // namespace kestro::tokens

#endif  // KESTRO_COMMON_TOKENS_TOKENS_H_

// Semantic versions (Semantic Versioning 2.0.0): parsing, precedence and text form.
//
// A `Version` is major.minor.patch with optional pre-release identifiers ("-rc.1") and build
// identifiers ("+build.5"). `Parse` accepts exactly the SemVer 2.0.0 grammar; `ParseTolerant`
// also accepts the looser forms people write by hand ("v5", " 1.2 "). Versions compare by SemVer
// precedence, which ignores build identifiers.
//
// Version texts come from outside (package versions in resource references), so parsing never
// fails a contract: malformed, oversized or hostile text gets an error.
//
// Example:
//   kestro::Result<kestro::semver::Version> v = kestro::semver::ParseTolerant("v5.1");
//   if (!v.ok()) return v.error();
//   v->String();                                          // "5.1.0"
//   *v < *kestro::semver::Parse("5.1.1-rc.1");            // true
#ifndef KESTRO_COMMON_SEMVER_SEMVER_H_
#define KESTRO_COMMON_SEMVER_SEMVER_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/util/result.h"
#include "common/util/sprintf.h"
#include "kestro_semver_export.h"

namespace kestro::semver {

// The longest text `Parse` and `ParseTolerant` read, in bytes. Real versions are a few dozen
// bytes; the limit keeps a hostile text from costing more than a bounded amount of work and
// memory, and from being copied into error messages.
inline constexpr size_t kMaxTextLength = 256;

// One dot-separated identifier of a pre-release ("rc", "1", "x-7"). An identifier made only of
// digits is numeric and compares by its value; any other identifier compares as ASCII text and
// sorts after every numeric one.
class PrereleaseIdentifier {
 public:
  // The identifier as written.
  const std::string& text() const { return text_; }
  // True when the identifier is made only of digits.
  bool IsNumeric() const { return numeric_; }
  // The identifier's value when it is numeric; 0 otherwise.
  uint64_t Number() const { return number_; }

  // SemVer precedence of two identifiers: numeric below alphanumeric, numbers by value, text by
  // ASCII order.
  friend KESTRO_SEMVER_EXPORT std::strong_ordering operator<=>(const PrereleaseIdentifier& a,
                                                               const PrereleaseIdentifier& b);
  friend bool operator==(const PrereleaseIdentifier& a, const PrereleaseIdentifier& b) {
    return (a <=> b) == 0;
  }

 private:
  friend class VersionParser;
  PrereleaseIdentifier(std::string text, bool numeric, uint64_t number)
      : text_(std::move(text)), numeric_(numeric), number_(number) {}

  std::string text_;
  bool numeric_ = false;
  uint64_t number_ = 0;
};

// A semantic version. The default value is 0.0.0 without pre-release or build identifiers.
//
// Comparison is SemVer 2.0.0 precedence: major, minor and patch by value, then a version with a
// pre-release below the same version without one, pre-release identifiers compared left to right
// (a longer list wins when one is a prefix of the other). Build identifiers take no part, so
// "1.0.0+a" == "1.0.0+b"; the ordering is therefore weak: equal versions may still differ in their
// text form.
class KESTRO_SEMVER_EXPORT Version {
 public:
  // 0.0.0.
  Version() = default;
  // major.minor.patch, without pre-release or build identifiers.
  Version(uint64_t major, uint64_t minor, uint64_t patch)
      : major_(major), minor_(minor), patch_(patch) {}

  // The major, minor and patch numbers.
  uint64_t Major() const { return major_; }
  uint64_t Minor() const { return minor_; }
  uint64_t Patch() const { return patch_; }
  // The pre-release identifiers, empty for a release.
  std::span<const PrereleaseIdentifier> Prerelease() const { return pre_; }
  // The build identifiers, empty when there are none.
  std::span<const std::string> Build() const { return build_; }

  // The text form "major.minor.patch[-pre.release][+build.ids]". `Parse` of it gives back an
  // identical version, build identifiers included.
  std::string String() const;

  // SemVer precedence (see the class comment).
  friend KESTRO_SEMVER_EXPORT std::weak_ordering operator<=>(const Version& a, const Version& b);
  // Equal precedence: build identifiers are ignored.
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

 private:
  friend class VersionParser;

  uint64_t major_ = 0;
  uint64_t minor_ = 0;
  uint64_t patch_ = 0;
  std::vector<PrereleaseIdentifier> pre_;
  std::vector<std::string> build_;
};

// Parses `text` by the SemVer 2.0.0 grammar: exactly three numeric parts, an optional
// pre-release after "-" and optional build identifiers after "+". Identifiers are non-empty runs
// of [0-9A-Za-z-]; numeric parts and numeric pre-release identifiers have no leading zeros and
// must fit in 64 bits (build identifiers are free text of that alphabet, so "+001" is fine).
// Nothing is trimmed.
//
// Errors (messages start with "invalid semantic version %q: ", the text, except the length
// error): a text longer than kMaxTextLength, a wrong number of numeric parts, an empty part or
// identifier, a character outside the alphabet, a leading zero, a number above 2^64-1.
//
// Example: Parse("1.0.0-alpha.1+sha.5114f85") has pre-release {"alpha", 1} and build
// {"sha", "5114f85"}; Parse("1.2") and Parse("01.2.3") are errors.
[[nodiscard]] KESTRO_SEMVER_EXPORT Result<Version> Parse(std::string_view text);

// Parses a version the way people write them by hand: white space (ASCII space, tab, line feed,
// vertical tab, form feed, carriage return) at either end and one leading "v" are dropped, and a
// missing minor or patch part counts as 0, also in front of a pre-release or build part
// ("v2-beta" is 2.0.0-beta). Everything else is as strict as `Parse`: leading zeros, empty parts
// ("1."), a fourth part, an upper-case "V" or a second "v" are errors. The length limit applies to
// the text before trimming.
//
// Example: ParseTolerant(" v5 ") is 5.0.0; ParseTolerant("1.2+b") is 1.2.0+b.
[[nodiscard]] KESTRO_SEMVER_EXPORT Result<Version> ParseTolerant(std::string_view text);

// Sprintf support: a version prints its text form with %v and %s.
KESTRO_SEMVER_EXPORT void KestroFormat(FormatState& state, const Version& version);
inline std::string KestroTypeName(const Version&) { return "semver.Version"; }

}  // namespace kestro::semver

#endif  // KESTRO_COMMON_SEMVER_SEMVER_H_

/*
 * Turns version text into a Version, ranks versions and writes them back as text. Parse and
 * ParseTolerant first bound the length, then hand the text to a VersionParser, which cuts it at
 * "+", "-" and "." and checks each piece before storing it; the first bad piece ends the parse
 * with an error. The pieces are views into the caller's text until they are copied into the
 * Version. Ordering uses the numbers and pre-release identifiers, while String also writes the
 * build identifiers.
 */
#include "common/semver/semver.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "common/util/errors.h"

namespace kestro::semver {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsIdentifierChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// True for an empty text, so callers reject empty pieces first.
bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool AllIdentifierChars(std::string_view s) {
  for (char c : s) {
    if (!IsIdentifierChar(c)) return false;
  }
  return true;
}

// Splits at every `sep`, keeping empty pieces ("a..b" gives "a", "", "b"). The texts are bounded
// by kMaxTextLength, so the list is too.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, end - start));
    // This may equal s.size(), where substr is still valid and yields a final empty piece: "1."
    // gives "1" and "". An empty text gives one empty piece, so the list is never empty.
    start = end + 1;
  }
}

// The value of a run of digits, or false when it does not fit in 64 bits.
bool ToUint64(std::string_view digits, uint64_t& value) {
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The callers pass non-empty runs of digits, which leaves overflow as the reason to fail:
  // 18446744073709551616 is one above the largest value.
  return ec == std::errc() && ptr == digits.data() + digits.size();
}

}  // namespace

// Builds versions; a friend of Version and PrereleaseIdentifier so that only validated parts are
// ever stored in them.
class VersionParser {
 public:
  // `original` is the text as given (for messages), `text` what remains to parse.
  VersionParser(std::string_view original, bool tolerant)
      : original_(original), tolerant_(tolerant) {}

  // Errors are reported for the parts in the order they are written.
  Result<Version> Run(std::string_view text) {
    std::string_view core_text = text;
    std::string_view pre_text, build_text;
    bool has_pre = false, has_build = false;
    // "+" is looked for before "-" because build identifiers may contain hyphens: "1.0.0+a-b" has
    // the build "a-b" and no pre-release.
    if (const size_t plus = core_text.find('+'); plus != std::string_view::npos) {
      build_text = core_text.substr(plus + 1);
      core_text = core_text.substr(0, plus);
      has_build = true;
    }
    // Pre-release identifiers may contain "-", so the first one starts the pre-release.
    if (const size_t dash = core_text.find('-'); dash != std::string_view::npos) {
      pre_text = core_text.substr(dash + 1);
      core_text = core_text.substr(0, dash);
      // The flag tells "1.2.3-", whose pre-release is empty and therefore an error, from "1.2.3",
      // which has none.
      has_pre = true;
    }

    Version v;
    const std::vector<std::string_view> core = Split(core_text, '.');
    // In tolerant mode one or two parts pass, and the slots without a part keep the 0 that Version
    // starts with: "5.1" becomes 5.1.0.
    if (core.size() > 3 || (core.size() < 3 && !tolerant_)) {
      return Invalid("expected major.minor.patch");
    }
    uint64_t* const slots[] = {&v.major_, &v.minor_, &v.patch_};
    static constexpr std::string_view kNames[] = {"major", "minor", "patch"};
    for (size_t i = 0; i < core.size(); ++i) {
      if (Error err = ParseNumber(core[i], kNames[i], *slots[i])) return err;
    }
    if (has_pre) {
      if (Error err = ParsePrerelease(pre_text, v)) return err;
    }
    if (has_build) {
      if (Error err = ParseBuild(build_text, v)) return err;
    }
    return v;
  }

 private:
  Error Invalid(std::string_view reason) const {
    return Errorf("invalid semantic version %q: %s", original_, reason);
  }

  Error ParseNumber(std::string_view part, std::string_view name, uint64_t& value) const {
    if (part.empty()) return Invalid(Sprintf("empty %s version", name));
    if (!AllDigits(part)) return Invalid(Sprintf("%s version %q is not a number", name, part));
    // A lone "0" is allowed; "00" and "01" are not.
    if (part.size() > 1 && part[0] == '0') {
      return Invalid(Sprintf("%s version %q has a leading zero", name, part));
    }
    if (!ToUint64(part, value)) return Invalid(Sprintf("%s version %q is too large", name, part));
    return Error();
  }

  Error ParsePrerelease(std::string_view text, Version& v) const {
    for (std::string_view id : Split(text, '.')) {
      if (id.empty()) return Invalid("empty pre-release identifier");
      if (!AllIdentifierChars(id)) {
        return Invalid(
            Sprintf("pre-release identifier %q has a character outside [0-9A-Za-z-]", id));
      }
      uint64_t number = 0;
      // Decided over the whole identifier: "01" is numeric and fails on its leading zero, while
      // "01-b" is text and may keep it.
      const bool numeric = AllDigits(id);
      if (numeric) {
        if (id.size() > 1 && id[0] == '0') {
          return Invalid(Sprintf("numeric pre-release identifier %q has a leading zero", id));
        }
        if (!ToUint64(id, number)) {
          return Invalid(Sprintf("numeric pre-release identifier %q is too large", id));
        }
      }
      // For a text identifier `number` is still 0, as Number() promises.
      v.pre_.push_back(PrereleaseIdentifier(std::string(id), numeric, number));
    }
    return Error();
  }

  Error ParseBuild(std::string_view text, Version& v) const {
    for (std::string_view id : Split(text, '.')) {
      if (id.empty()) return Invalid("empty build identifier");
      if (!AllIdentifierChars(id)) {
        return Invalid(Sprintf("build identifier %q has a character outside [0-9A-Za-z-]", id));
      }
      // Kept as text and never converted, so "001" retains its zeros and a long run of digits
      // cannot overflow.
      v.build_.emplace_back(id);
    }
    return Error();
  }

  std::string_view original_;
  bool tolerant_;
};

namespace {

// Gives the size instead of the text, so the message stays short however long the input is.
Error TooLong(std::string_view text) {
  return Errorf("invalid semantic version: a text of %d bytes is longer than the %d allowed",
                text.size(), kMaxTextLength);
}

}  // namespace

Result<Version> Parse(std::string_view text) {
  if (text.size() > kMaxTextLength) return TooLong(text);
  return VersionParser(text, /*tolerant=*/false).Run(text);
}

Result<Version> ParseTolerant(std::string_view text) {
  if (text.size() > kMaxTextLength) return TooLong(text);
  std::string_view rest = text;
  while (!rest.empty() && IsAsciiSpace(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && IsAsciiSpace(rest.back())) rest.remove_suffix(1);
  // Runs after the trimming, so " v5" works but "v 5" leaves " 5", which is not a number. Only one
  // "v" is removed.
  if (rest.starts_with('v')) rest.remove_prefix(1);
  // The untrimmed text goes in as the original, so error messages quote what the caller passed.
  return VersionParser(text, /*tolerant=*/true).Run(rest);
}

std::strong_ordering operator<=>(const PrereleaseIdentifier& a, const PrereleaseIdentifier& b) {
  // Exactly one of the two is numeric here, and that one ranks lower whatever its value: "99"
  // sorts before "a".
  if (a.numeric_ != b.numeric_) {
    return a.numeric_ ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (a.numeric_) return a.number_ <=> b.number_;
  // Identifiers are ASCII, so comparing the strings compares ASCII order.
  return a.text_.compare(b.text_) <=> 0;
}

std::weak_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major_ <=> b.major_; c != 0) return c;
  if (auto c = a.minor_ <=> b.minor_; c != 0) return c;
  if (auto c = a.patch_ <=> b.patch_; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_.empty() != b.pre_.empty()) {
    return a.pre_.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  // Only the positions both lists have are compared; the first difference decides.
  const size_t n = std::min(a.pre_.size(), b.pre_.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = a.pre_[i] <=> b.pre_[i]; c != 0) return c;
  }
  // With all shared identifiers equal, the longer list ranks higher: "rc.1" is below "rc.1.0". Two
  // releases arrive here with empty lists and come out equivalent.
  return a.pre_.size() <=> b.pre_.size();
}

std::string Version::String() const {
  std::string out =
      std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(patch_);
  for (size_t i = 0; i < pre_.size(); ++i) {
    // The first identifier is introduced by "-" and later ones by ".", so an empty list adds
    // nothing, not even the hyphen.
    out += i == 0 ? '-' : '.';
    out += pre_[i].text();
  }
  for (size_t i = 0; i < build_.size(); ++i) {
    out += i == 0 ? '+' : '.';
    out += build_[i];
  }
  return out;
}

void KestroFormat(FormatState& state, const Version& version) {
  state.FormatString(version.String(), KestroTypeName(version));
}

}  // namespace kestro::semver

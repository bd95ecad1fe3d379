#include "kestro/bindings_support.h"

#include <regex>
#include <utility>

#include "kestro/lift.h"

namespace kestro::bindings {

AnyOutput IndexPair(Input source, Input key) {
  Value all = All({std::move(source), std::move(key)});
  return AnyOutput(getOutputState(all));
}

namespace {
const Any* PairPart(const Any& pair, size_t i) {
  const auto* parts = pair.value().As<std::vector<Any>>();
  return parts != nullptr && parts->size() == 2 ? &(*parts)[i] : nullptr;
}
}  // namespace

const Value& PairSource(const Any& pair) {
  static const Value* const kNone = new Value();
  const Any* part = PairPart(pair, 0);
  return part != nullptr ? part->value() : *kNone;
}

int64_t PairIndex(const Any& pair) {
  const Any* part = PairPart(pair, 1);
  if (part == nullptr || part->empty() || !IsIntegerKind(part->value().type()->kind())) return -1;
  return part->value().type()->ops().get_int(part->value().data());
}

std::string PairKey(const Any& pair) {
  const Any* part = PairPart(pair, 1);
  if (part == nullptr || part->empty() || part->value().type()->kind() != Kind::kString) return "";
  return std::string(part->value().type()->ops().get_string(part->value().data()));
}

semver::Version VersionFromModulePath(std::string_view path, std::string_view pattern) {
  const std::regex re{std::string(pattern)};
  std::match_results<std::string_view::const_iterator> m;
  if (std::regex_search(path.begin(), path.end(), m, re) && m.size() > 1 && m[1].matched &&
      m[1].length() > 2) {
    // The group reads "/vN": drop the slash and the letter.
    Result<semver::Version> v = semver::Parse(Sprintf("%s.0.0", m[1].str().substr(2)));
    if (v.ok()) return *v;
  }
  return semver::Version(1, 0, 0);
}

std::vector<ResourceOption> DefaultOptions(const semver::Version& sdk_version,
                                           std::vector<ResourceOption> options) {
  if (sdk_version == semver::Version()) return options;
  std::vector<ResourceOption> out;
  out.reserve(options.size() + 1);
  out.push_back(kestro::Version(sdk_version.String()));
  for (ResourceOption& o : options) out.push_back(std::move(o));
  return out;
}

}  // namespace kestro::bindings

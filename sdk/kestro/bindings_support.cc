#include "kestro/bindings_support.h"

#include <memory>
#include <regex>
#include <shared_mutex>
#include <utility>

#include "common/util/contract/contract.h"
#include "kestro/internal/executor.h"
#include "kestro/internal/task.h"
#include "kestro/lift.h"
#include "kestro/output_state.h"
#include "kestro/registry.h"
#include "kestro/resource.h"
#include "kestro/resource_state.h"

namespace kestro::bindings {

namespace {

// The record a source value holds (null for an absent optional record) and its description.
std::pair<const Type*, const void*> RecordOf(const Value& v) {
  const Type* t = v.type();
  if (t->kind() != Kind::kOptional) return {t, v.data()};
  if (!t->ops().has(v.data())) return {t->elem(), nullptr};
  return {t->elem(), t->ops().get(const_cast<void*>(v.data()))};
}

// A copy of the element of a list, or of the value under a key of a map, that the pair `v`
// (from IndexAllInputs) names; the zero `elem` when there is none.
Value PairValue(const Value& v, const Type* elem, FieldRead how) {
  const Any* pair = v.As<Any>();
  Any wrapped;
  if (pair == nullptr) {
    wrapped = Any(v);
    pair = &wrapped;
  }
  const Value& source = families_internal::PairSource(*pair);
  if (source.empty()) return Value::Zero(elem);
  const Type* t = source.type();
  void* data = const_cast<void*>(source.data());
  if (how == FieldRead::kPairIndex) {
    const int64_t i = families_internal::PairIndex(*pair);
    if (t->ops().size == nullptr || i < 0 || static_cast<uint64_t>(i) >= t->ops().size(data)) {
      return Value::Zero(elem);
    }
    return Value::Borrowed(t->elem(), t->ops().at(data, static_cast<size_t>(i))).Copy();
  }
  const std::string key = families_internal::PairKey(*pair);
  Value found = Value::Zero(elem);
  if (t->ops().for_each != nullptr) {
    t->ops().for_each(data, [&](const std::string& k, const void* e) {
      if (k == key) found = Value::Borrowed(t->elem(), e).Copy();
    });
  }
  return found;
}

// The value of the result, of element type `elem`, derived from the settled source value `v`.
Value WholeValue(const Value& v, const Type* elem, FieldRead how) {
  switch (how) {
    case FieldRead::kElem: {
      if (v.empty()) return Value::Zero(elem);
      const Type* t = v.type();
      if (!t->ops().has(v.data())) return Value::Zero(elem);
      return Value::Borrowed(t->elem(), t->ops().get(const_cast<void*>(v.data()))).Copy();
    }
    case FieldRead::kWrap: {
      Value out = Value::Zero(elem);
      if (v.empty()) return out;
      void* inner = elem->ops().emplace(const_cast<void*>(out.data()));
      elem->elem()->ops().assign(inner, v.data());
      return out;
    }
    default:
      return PairValue(v, elem, how);
  }
}

// The field `index` of the settled source value `v`, as the result's element type `elem` wants.
Value FieldValue(const Value& v, const Type* elem, size_t index, FieldRead how) {
  if (how >= FieldRead::kElem) return WholeValue(v, elem, how);
  if (v.empty()) return Value::Zero(elem);
  auto [type, record] = RecordOf(v);
  util::contract::Assertf(index < type->fields().size(), "%v has no field %d", type, index);
  const kestro::Field& f = type->fields()[index];
  if (record == nullptr)
    return Value::Zero(how == FieldRead::kOptionalRecord ? f.type_desc() : elem);
  const void* field = f.access(const_cast<void*>(record));
  if (how != FieldRead::kOptionalRecordRef || elem == f.type_desc()) {
    return Value::Borrowed(f.type_desc(), field).Copy();
  }
  // The optional form of a required field: a present optional holding a copy.
  Value out = Value::Zero(elem);
  void* inner = elem->ops().emplace(const_cast<void*>(out.data()));
  f.type_desc()->ops().assign(inner, field);
  return out;
}

// A pending accessor: parked on its source (and, for a resource's output field, then on that
// output) until it settles, then run on the executor; like a pending apply, it costs this object.
class FieldContinuation final : public OutputState::Waiter {
 public:
  FieldContinuation(std::shared_ptr<OutputState> result, size_t index, FieldRead how)
      : result_(std::move(result)), index_(index), how_(how) {
    kestro::internal::TaskTracker::Started();
  }
  ~FieldContinuation() override { kestro::internal::TaskTracker::Ended(); }

  static void Start(const std::shared_ptr<OutputState>& source,
                    std::unique_ptr<FieldContinuation> self) {
    Awaited now = NullAwaited();
    if (source && source->Park(self.get(), CallContext::Background(), &now)) {
      self.release();  // owned by the source until it settles
      return;
    }
    Post(self.release(), std::move(now));
  }

  void Settled(Awaited result) override { Post(this, std::move(result)); }
  void Abandoned() override { delete this; }

 private:
  static void Post(FieldContinuation* self, Awaited awaited) {
    kestro::internal::DefaultExecutor().Post(
        [self, a = std::move(awaited)]() mutable { self->Run(std::move(a)); });
  }

  void Run(Awaited a) {
    std::unique_ptr<FieldContinuation> owned(this);
    if (inner_) {
      // The resource's output field settled: the result takes on its value and flags.
      a.known = a.known && outer_known_;
      a.secret = a.secret || outer_secret_;
      a.deps = mergeDependencies(outer_deps_, a.deps);
      if (!a.known) a.value = Value();
      result_->fulfill(std::move(a.value), a.known, a.secret, std::move(a.deps), std::move(a.err));
      return;
    }
    if (a.err || !a.known) {
      result_->fulfill(Value(), a.known, a.secret, std::move(a.deps), std::move(a.err));
      return;
    }
    if (how_ == FieldRead::kResource) {
      std::shared_ptr<Resource> res;
      if (!a.value.empty() && a.value.type()->ops().get_resource != nullptr) {
        res = a.value.type()->ops().get_resource(a.value.data());
      }
      std::shared_ptr<OutputState> state;
      bool found = false;
      if (res != nullptr) {
        // Registration records the class and writes its output fields under the state's lock.
        // Generated classes are final, so the most derived object is the class's own.
        const ResourceState& rs = res->state();
        std::shared_lock lock(rs.m_);
        const Type* cls = rs.type_desc_;
        if (cls != nullptr && index_ < cls->fields().size()) {
          const kestro::Field& f = cls->fields()[index_];
          state = f.type_desc()->ops().output_state(f.access(dynamic_cast<void*>(res.get())));
          found = true;
        }
      }
      if (!found) {
        // An absent resource (or one not registered yet) has no outputs: the result is absent.
        result_->resolveValue(Value(), true, a.secret, std::move(a.deps));
        return;
      }
      inner_ = true;
      outer_known_ = a.known;
      outer_secret_ = a.secret;
      outer_deps_ = std::move(a.deps);
      Start(state, std::move(owned));
      return;
    }
    result_->resolveValue(FieldValue(a.value, result_->elementType(), index_, how_), true, a.secret,
                          std::move(a.deps));
  }

  std::shared_ptr<OutputState> result_;
  size_t index_;
  FieldRead how_;
  bool inner_ = false;
  bool outer_known_ = false;
  bool outer_secret_ = false;
  Dependencies outer_deps_;
};

}  // namespace

Value FieldOutput(const Output& source, const Type* out, size_t index, FieldRead how) {
  const std::shared_ptr<OutputState>& state = source.getState();
  Value result = newOutput(state ? state->join() : nullptr, out, source.dependencies());
  FieldContinuation::Start(state,
                           std::make_unique<FieldContinuation>(getOutputState(result), index, how));
  return result;
}

void RegisterTypes(std::span<const TypeRegistration> table) {
  for (const TypeRegistration& r : table) {
    if (r.concrete != nullptr) {
      RegisterInputType(r.type(), r.concrete());
    } else {
      RegisterOutputType(r.type());
    }
  }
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

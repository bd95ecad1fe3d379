#include "common/util/mapper/mapper.h"

#include <deque>
#include <utility>
#include <vector>

#include "common/util/contract/contract.h"
#include "common/util/mapper/fields.h"

namespace kestro::util::mapper {

namespace {

// The field named `name` of the record at `data`, looked for level by level through the
// embedded records (the shallowest wins); invalid when there is none.
ValueRef FieldByName(const Type* t, void* data, const std::string& name) {
  std::deque<ValueRef> level{ValueRef(t, data)};
  while (!level.empty()) {
    const ValueRef record = level.front();
    level.pop_front();
    for (const Field& f : record.type()->fields()) {
      if (f.name == name) return ValueRef(f.type_desc(), f.access(record.data()));
      if (f.embedded && f.type_desc()->kind() == Kind::kRecord) {
        level.emplace_back(f.type_desc(), f.access(record.data()));
      }
    }
  }
  return ValueRef();
}

class Encoder {
 public:
  explicit Encoder(const Opts& opts) : opts_(opts) {}

  // The record at `data` as a map; the failures of its fields are appended to `failures`.
  PlainMap EncodeRecord(const Type* t, void* data, std::vector<Error>& failures) const {
    PlainMap obj;
    for (const internal::structFieldTags& entry : internal::structFieldsTags(t, opts_)) {
      if (entry.Skip) continue;
      const ValueRef fld = FieldByName(t, data, entry.Info->name);
      std::vector<Error> nested;
      std::optional<Value> v = EncodeValue(fld.type(), fld.data(), nested);
      const bool failed = !nested.empty();
      failures.insert(failures.end(), std::make_move_iterator(nested.begin()),
                      std::make_move_iterator(nested.end()));
      if (v) {
        obj.insert_or_assign(entry.Key, Any(std::move(*v)));
      } else if (!failed && !entry.Optional && !opts_.IgnoreMissing) {
        failures.push_back(Error::Make<MissingError>(t, entry.Key));
      }
    }
    return obj;
  }

  // The plain form of the value at `data`, or nothing when it holds no value (an empty optional
  // or any-holder, or a list or map whose members failed).
  std::optional<Value> EncodeValue(const Type* t, void* data, std::vector<Error>& failures) const {
    const TypeOps& ops = t->ops();
    switch (t->kind()) {
      case Kind::kBool:
        return Value::Of(ops.get_bool(data));
      case Kind::kInt8:
      case Kind::kInt16:
      case Kind::kInt32:
      case Kind::kInt64:
      case Kind::kUint8:
      case Kind::kUint16:
      case Kind::kUint32:
      case Kind::kUint64:
      case Kind::kFloat32:
      case Kind::kFloat64:
        return Value::Of(ops.get_float(data));
      case Kind::kString:
        return Value::Of(std::string(ops.get_string(data)));
      case Kind::kOptional:
        if (!ops.has(data)) return std::nullopt;
        return EncodeValue(t->elem(), ops.get(data), failures);
      case Kind::kAny: {
        const Value* held = ops.held(data);
        if (held == nullptr || held->empty()) return std::nullopt;
        // Encoding only reads: the held data is not changed.
        return EncodeValue(held->type(), const_cast<void*>(held->data()), failures);
      }
      case Kind::kList: {
        std::vector<Error> errs;
        std::vector<Any> list;
        const size_t n = ops.size(data);
        list.reserve(n);
        for (size_t i = 0; i < n; ++i) {
          std::optional<Value> elem = EncodeValue(t->elem(), ops.at(data, i), errs);
          list.push_back(elem ? Any(std::move(*elem)) : Any());
        }
        return Collected(Value::Of(std::move(list)), std::move(errs), failures);
      }
      case Kind::kMap: {
        std::vector<Error> errs;
        PlainMap map;
        ops.for_each(data, [&](const std::string& key, const void* elem) {
          std::optional<Value> v = EncodeValue(t->elem(), const_cast<void*>(elem), errs);
          map.emplace(key, v ? Any(std::move(*v)) : Any());
        });
        return Collected(Value::Of(std::move(map)), std::move(errs), failures);
      }
      case Kind::kRecord:
        return Value::Of(EncodeRecord(t, data, failures));
      case Kind::kArray:
      case Kind::kFunction:
      case Kind::kOther:
        break;
    }
    contract::Failf("Unrecognized field type '%v' during encoding", KindName(t->kind()));
  }

 private:
  // `v` when its members encoded without failures; otherwise nothing, and the failures move to
  // `failures`.
  static std::optional<Value> Collected(Value v, std::vector<Error> errs,
                                        std::vector<Error>& failures) {
    if (errs.empty()) return v;
    failures.insert(failures.end(), std::make_move_iterator(errs.begin()),
                    std::make_move_iterator(errs.end()));
    return std::nullopt;
  }

  const Opts& opts_;
};

}  // namespace

Encoded Mapper::Encode(const Value& v) const {
  // Encoding only reads: the shared data is not changed.
  return Encode(ValueRef(v.type(), const_cast<void*>(v.data())));
}

Encoded Mapper::Encode(ValueRef v) const {
  const Type* t = v.type();
  void* data = v.data();
  // Follow references to what they hold; an empty one is an absent value.
  while (t != nullptr && (t->kind() == Kind::kOptional || t->kind() == Kind::kAny)) {
    if (t->kind() == Kind::kOptional) {
      if (!t->ops().has(data)) return {};
      data = t->ops().get(data);
      t = t->elem();
    } else {
      const Value* held = t->ops().held(data);
      if (held == nullptr || held->empty()) return {};
      data = const_cast<void*>(held->data());
      t = held->type();
    }
  }
  if (t == nullptr || data == nullptr) return {};
  if (t->kind() != Kind::kRecord) {
    contract::Failf(
        "Source %v must be a struct type with `kestro:\"x\"` tags to direct encoding (kind %v)", t,
        KindName(t->kind()));
  }
  std::vector<Error> failures;
  Encoded out{.map = Encoder(opts_).EncodeRecord(t, data, failures)};
  if (!failures.empty()) out.error = Error::Make<MappingError>(std::move(failures));
  return out;
}

Encoded Unmap(const Value& v) { return Mapper().Encode(v); }

Encoded Unmap(ValueRef v) { return Mapper().Encode(v); }

}  // namespace kestro::util::mapper

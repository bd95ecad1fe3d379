/*
 * Turns typed values into property values by walking them with runtime type information. The
 * public functions each build a short-lived Converter around two optional hooks, one for keys and
 * one for values. Convert handles a single value and calls itself for elements, optionals and Any
 * contents; a record goes through Record, which has the mapper flatten it into a map, and FromMap,
 * which brings each field back to Convert. A type that fits nowhere is a contract failure, not an
 * error result.
 */
#include "common/resource/new_property.h"

#include "common/resource/plain_types.h"
#include "common/util/contract/contract.h"
#include "common/util/mapper/mapper.h"

namespace kestro::resource {

namespace contract = util::contract;

namespace {

// Holds its hooks by reference, so it must not outlive the arguments it was made from. The callers
// below use it as a temporary within one expression.
class Converter {
 public:
  Converter(const KeyReplacer& key_hook, const PropertyValueReplacer& value_hook)
      : key_hook_(key_hook), value_hook_(value_hook) {}

  PropertyValue Convert(ValueRef v) const {
    // The hook comes before the validity test and all type tests, so it sees null values and can
    // take over types that would fail below. Its answer is final: nothing inside it is converted
    // again or has its keys replaced.
    if (value_hook_) {
      if (std::optional<PropertyValue> replaced = value_hook_(v)) return std::move(*replaced);
    }
    if (!v.valid()) return PropertyValue();
    const Type* t = v.type();
    void* data = v.data();
    const TypeOps& ops = t->ops();

    // The exact types first.
    if (t == TypeOf<std::string>()) return NewStringProperty(std::string(ops.get_string(data)));
    if (t == TypeOf<bool>()) return NewBoolProperty(ops.get_bool(data));
    // Numbers become doubles, so an integer above 2^53 may be rounded: 9007199254740993 turns into
    // 9007199254740992. A number type whose underlying() is set skips this switch, and the one
    // further down has no number cases, so unless the hook replaces it, it ends in Failf. String
    // kinds are more lenient and are accepted there.
    if (t->underlying() == nullptr) {
      switch (t->kind()) {
        case Kind::kInt32:
        case Kind::kInt64:
          return NewNumberProperty(static_cast<double>(ops.get_int(data)));
        case Kind::kUint32:
        case Kind::kUint64:
          // By the unsigned magnitude: a value with the top bit set is never negative.
          return NewNumberProperty(static_cast<double>(ops.get_uint(data)));
        case Kind::kFloat32:
        case Kind::kFloat64:
          return NewNumberProperty(ops.get_float(data));
        default:
          break;
      }
    }
    // These types are matched before the switch on kind, so that they keep their meaning instead
    // of being taken apart by shape. A null pointer gives an empty property.
    if (const auto* asset = v.As<std::shared_ptr<Asset>>()) {
      return *asset ? PropertyValue(*asset) : PropertyValue();
    }
    if (const auto* archive = v.As<std::shared_ptr<Archive>>()) {
      return *archive ? PropertyValue(*archive) : PropertyValue();
    }
    if (const auto* secret = v.As<std::shared_ptr<const Secret>>()) {
      return *secret ? PropertyValue(*secret) : PropertyValue();
    }
    if (const auto* computed = v.As<Computed>()) return NewComputedProperty(*computed);
    if (const auto* output = v.As<Output>()) return NewOutputProperty(*output);
    if (const auto* ref = v.As<ResourceReference>()) return NewResourceReferenceProperty(*ref);

    // Then the general shapes.
    switch (t->kind()) {
      case Kind::kList:
      case Kind::kArray: {
        PropertyValue::Array array;
        const size_t n = v.Size();
        array.reserve(n);
        // Elements that convert to an empty property are kept, so indexes stay the same.
        for (size_t i = 0; i < n; ++i) array.push_back(Convert(v.At(i)));
        return NewArrayProperty(std::move(array));
      }
      case Kind::kMap: {
        // Maps are string-keyed by construction, so every key is a PropertyKey.
        PropertyMap object;
        ops.for_each(data, [&](const std::string& key, const void* elem) {
          // If the key hook gives two keys the same name, the one visited later replaces the
          // earlier. The const_cast only fits ValueRef's signature; the element is just read.
          object.insert_or_assign(Key(key), Convert(ValueRef(t->elem(), const_cast<void*>(elem))));
        });
        return PropertyValue(std::move(object));
      }
      case Kind::kOptional:
        // The has test must come first, as there is a value to get only when it holds.
        return ops.has(data) ? Convert(ValueRef(t->elem(), ops.get(data))) : PropertyValue();
      case Kind::kAny: {
        const Value* held = ops.held(data);
        if (held == nullptr || held->empty()) return PropertyValue();
        // The value hook is asked twice here: it has already seen the Any itself and now sees the
        // value inside.
        return Convert(ValueRef(held->type(), const_cast<void*>(held->data())));
      }
      case Kind::kString:
        return NewStringProperty(std::string(ops.get_string(data)));
      case Kind::kRecord:
        return PropertyValue(Record(v));
      default:
        break;
    }
    contract::Failf("Unrecognized value type: type=%v kind=%v", t, KindName(t->kind()));
  }

  PropertyMap FromMap(const std::map<std::string, Any>& m) const {
    PropertyMap object;
    for (const auto& [key, value] : m) {
      const Value& held = value.value();
      // The held value is passed on directly, so at this level the value hook never sees the Any
      // around it. The map is walked in ascending key order, so when replaced keys collide, the
      // greatest original key wins.
      object.insert_or_assign(Key(key),
                              Convert(ValueRef(held.type(), const_cast<void*>(held.data()))));
    }
    return object;
  }

  PropertyMap Record(ValueRef record) const {
    util::mapper::Encoded encoded = util::mapper::Unmap(record);
    // A record that cannot be mapped is treated as a programming error, so callers get no error to
    // handle. A missing map without an error gives an empty PropertyMap.
    if (encoded.error) {
      contract::Failf("Struct of properties failed to map correctly: %v", encoded.error);
    }
    return encoded.map ? FromMap(*encoded.map) : PropertyMap();
  }

 private:
  std::string Key(const std::string& key) const {
    if (key_hook_) {
      if (std::optional<std::string> replaced = key_hook_(key)) return std::move(*replaced);
    }
    return key;
  }

  const KeyReplacer& key_hook_;
  const PropertyValueReplacer& value_hook_;
};

// A read-only view of a published value (conversion never changes it).
ValueRef View(const Value& v) { return ValueRef(v.type(), const_cast<void*>(v.data())); }

}  // namespace

PropertyValue NewPropertyValueRepl(ValueRef v, const KeyReplacer& key_hook,
                                   const PropertyValueReplacer& value_hook) {
  return Converter(key_hook, value_hook).Convert(v);
}

PropertyValue NewPropertyValueRepl(const Value& v, const KeyReplacer& key_hook,
                                   const PropertyValueReplacer& value_hook) {
  return Converter(key_hook, value_hook).Convert(View(v));
}

// The null hooks switch off both replacements, leaving the plain conversion.
PropertyValue NewPropertyValue(const Value& v) { return NewPropertyValueRepl(v, nullptr, nullptr); }

PropertyMap NewPropertyMapFromMapRepl(const std::map<std::string, Any>& m,
                                      const KeyReplacer& key_hook,
                                      const PropertyValueReplacer& value_hook) {
  return Converter(key_hook, value_hook).FromMap(m);
}

PropertyMap NewPropertyMapFromMap(const std::map<std::string, Any>& m) {
  return NewPropertyMapFromMapRepl(m, nullptr, nullptr);
}

PropertyMap NewPropertyMapRepl(ValueRef record, const KeyReplacer& key_hook,
                               const PropertyValueReplacer& value_hook) {
  // Starts at Record rather than Convert, so the value hook is asked about the fields but not
  // about the record as a whole. NewPropertyValueRepl asks it about the record too.
  return Converter(key_hook, value_hook).Record(record);
}

PropertyMap NewPropertyMapRepl(const Value& record, const KeyReplacer& key_hook,
                               const PropertyValueReplacer& value_hook) {
  return Converter(key_hook, value_hook).Record(View(record));
}

}  // namespace kestro::resource

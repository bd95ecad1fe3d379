/*
 * Turns type declarations into descriptors and answers questions about them: kind names, field
 * tags, named conversions and how two types relate. The relations build on each other, with
 * ConvertibleTo trying AssignableTo first and AssignableTo relying on Implements. They compare
 * descriptors by pointer, which works because TypeOf keeps one static descriptor per C++ type.
 * References to other descriptors stay function pointers and are resolved when a query needs them.
 */
#include "common/types/type.h"

#include <algorithm>

#include "common/types/value.h"
#include "common/util/contract/contract.h"

namespace kestro {

// The scalar names also become the names of the built-in scalar descriptors, through ScalarName,
// so changing one changes type names in messages.
std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kBool:
      return "bool";
    case Kind::kInt8:
      return "int8";
    case Kind::kInt16:
      return "int16";
    case Kind::kInt32:
      return "int32";
    case Kind::kInt64:
      return "int64";
    case Kind::kUint8:
      return "uint8";
    case Kind::kUint16:
      return "uint16";
    case Kind::kUint32:
      return "uint32";
    case Kind::kUint64:
      return "uint64";
    case Kind::kFloat32:
      return "float32";
    case Kind::kFloat64:
      return "float64";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kList:
      return "slice";
    case Kind::kMap:
      return "map";
    case Kind::kOptional:
      return "ptr";
    case Kind::kRecord:
      return "struct";
    case Kind::kAny:
      return "interface";
    case Kind::kFunction:
      return "func";
    case Kind::kOther:
      return "other";
  }
  return "other";
}

// Both range tests depend on the declaration order in Kind: the integers run from kInt8 to kUint64
// and the floats follow directly. kBool comes before kInt8 and so is not numeric.
bool IsIntegerKind(Kind kind) { return kind >= Kind::kInt8 && kind <= Kind::kUint64; }

bool IsNumericKind(Kind kind) { return kind >= Kind::kInt8 && kind <= Kind::kFloat64; }

namespace type_internal {
std::string_view ScalarName(Kind kind) { return KindName(kind); }

// Reached when a RecordDecl for an input record is converted to a TypeDecl without an element
// type. The header declares this [[noreturn]], so the call to Failf must not come back.
void NoElementType(const std::string& name) {
  util::contract::Failf(
      "the input record %s has no element type: declare the plain record it "
      "stands for with ElementType",
      name);
}
}  // namespace type_internal

// The TypeRefs are copied without being called. Resolving one here could re-enter the TypeOf
// initialization still running for a recursive record.
Type::Type(TypeDecl decl)
    : kind_(decl.kind_),
      name_(std::move(decl.name_)),
      elem_(decl.elem_),
      length_(decl.length_),
      ops_(decl.ops_),
      interfaces_(std::move(decl.interfaces_)),
      element_type_(decl.element_type_),
      interface_(decl.interface_),
      underlying_(decl.underlying_),
      fields_(std::move(decl.fields_)),
      methods_(std::move(decl.methods_)),
      asset_or_archive_(decl.asset_or_archive_) {}

// When tags is set, it alone is searched and the tag member is ignored; TaggedField relies on this
// to fill tag from the "kestro" entry. A present but empty tag returns an empty string, which
// differs from no value.
std::optional<std::string> Field::Lookup(std::string_view key) const {
  if (tags.empty()) {
    if (key == "kestro" && has_tag) return tag;
    return std::nullopt;
  }
  // `key:"value" key2:"value2"`: keys separated by blanks, values in double quotes.
  std::string_view rest = tags;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // Malformed text ends the search with no value, though pairs before it have already been
    // compared. Trailing blanks end here too, since nothing is left to hold a colon.
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon + 1 >= rest.size() || rest[colon + 1] != '"') {
      return std::nullopt;
    }
    const std::string_view name = rest.substr(0, colon);
    const size_t close = rest.find('"', colon + 2);
    if (close == std::string_view::npos) return std::nullopt;
    // For json:"name" the colon is at 4 and the closing quote at 10, so the value starts at 6 and
    // has 10 - 4 - 2 = 4 characters.
    if (name == key) return std::string(rest.substr(colon + 2, close - colon - 2));
    rest.remove_prefix(close + 1);
  }
  return std::nullopt;
}

bool Type::Implements(const Type* iface) const {
  if (iface == this || iface == AnyType()) return true;
  for (TypeRef ref : interfaces_) {
    const Type* mine = ref();
    // The mine != this test keeps a type that lists itself as an interface from recursing without
    // end.
    if (mine == iface || (mine != this && mine->Implements(iface))) return true;
  }
  return false;
}

bool Type::AssignableTo(const Type* target) const {
  if (target == this) return true;
  return target != nullptr && target->is_interface() && Implements(target);
}

bool Type::ConvertibleTo(const Type* target) const {
  if (AssignableTo(target)) return true;
  // AssignableTo accepts a null target and returns false, so null must be ruled out here before
  // target is dereferenced.
  if (target == nullptr) return false;
  // Only the kinds are compared, not ranges, so float64 counts as convertible to int8.
  if (IsNumericKind(kind_) && IsNumericKind(target->kind_)) return true;
  if (kind_ == Kind::kString && target->kind_ == Kind::kString) return true;
  if (kind_ == Kind::kBool && target->kind_ == Kind::kBool) return true;
  // Named and plain forms of the same composite representation.
  const Type* mine = underlying() ? underlying() : this;
  // Unwrapping both sides lets a named container convert to its plain form, back again, and to
  // another named form of the same container. One level is unwrapped, so Underlying should name
  // the plain type directly.
  const Type* theirs = target->underlying() ? target->underlying() : target;
  return mine == theirs;
}

// The first match wins if a name was added twice. The returned pointer refers into methods_ and is
// valid as long as the descriptor.
const Method* Type::FindMethod(std::string_view name) const {
  auto it = std::find_if(methods_.begin(), methods_.end(),
                         [&](const Method& m) { return m.name == name; });
  return it == methods_.end() ? nullptr : &*it;
}

}  // namespace kestro

// Runtime type descriptions.
//
// C++ has no runtime reflection, so the runtime keeps one immutable `Type` descriptor per C++
// type that outputs, lifts and the marshallers walk. Descriptors are obtained with `TypeOf<T>()`
// and compared by identity: two descriptions are equal exactly when they describe the same type.
//
// Scalars, std::string, std::vector, std::array, std::map<std::string, T> and std::optional come
// with descriptors. A record, an input interface handle, an output type or a resource class
// declares its own with a static member function:
//
//   struct CorsRule {
//     std::vector<std::string> AllowedMethods;
//     std::optional<int> MaxAgeSeconds;
//     static kestro::TypeDecl KestroDescribe() {
//       return kestro::RecordDecl<CorsRule>("s3.CorsRule")
//           .Field<&CorsRule::AllowedMethods>("AllowedMethods", "allowedMethods")
//           .Field<&CorsRule::MaxAgeSeconds>("MaxAgeSeconds", "maxAgeSeconds");
//     }
//   };
//
// Descriptors are built on first use (thread-safe) and live for the rest of the process. They
// refer to other descriptors lazily, so recursive types are fine.
#ifndef KESTRO_COMMON_TYPES_TYPE_H_
#define KESTRO_COMMON_TYPES_TYPE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "common/util/sprintf.h"
#include "kestro_types_export.h"

namespace kestro {

class CallContext;
class OutputState;
class Resource;
class Type;
class Value;
struct InputValue;

// What a description describes.
enum class Kind : uint8_t {
  kBool,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kFloat32,
  kFloat64,
  kString,
  kArray,     // fixed-length array
  kList,      // growable list
  kMap,       // string-keyed map
  kOptional,  // reference to an optional value
  kRecord,    // ordered fields
  kAny,       // a slot that holds a value of any type (or of any type implementing an interface)
  kFunction,
  kOther,  // outputs, resources and everything else the walkers treat as opaque
};

// The name of a kind for messages ("string", "slice", "struct", ...).
KESTRO_TYPES_EXPORT std::string_view KindName(Kind kind);

// Whether `kind` is one of the signed or unsigned integer kinds.
KESTRO_TYPES_EXPORT bool IsIntegerKind(Kind kind);
KESTRO_TYPES_EXPORT bool IsNumericKind(Kind kind);

// Lazily resolved reference to a descriptor (lets recursive types refer to themselves).
using TypeRef = const Type* (*)();

// How a field is reached in an instance of its record: at a fixed offset from the record's
// address, or through a function (for fields that have no fixed offset, such as members of a
// class with virtual bases). Called like the function: `field.access(record)`.
class FieldAccess {
 public:
  // No access (a field built without one).
  FieldAccess() = default;
  // Reaches the field through `fn`, which returns its address in the record it is given.
  template <class F>
  requires std::is_convertible_v<F, void* (*)(void*)> FieldAccess(
      F fn)  // NOLINT(google-explicit-constructor): a plain accessor function is an access
      : fn_(fn) {}
  // The field at `offset` bytes from the start of the record.
  static FieldAccess AtOffset(size_t offset) {
    FieldAccess a;
    a.offset_ = offset;
    return a;
  }

  // The address of the field in the record at `record`.
  void* operator()(void* record) const {
    return fn_ != nullptr ? fn_(record) : static_cast<char*>(record) + offset_;
  }

 private:
  void* (*fn_)(void*) = nullptr;
  size_t offset_ = 0;
};

// A record field: declared name, type, field tags and the way to reach it in an instance.
struct KESTRO_TYPES_EXPORT Field {
  // The declared name.
  std::string name;
  // The field's type.
  TypeRef type;
  std::string tag;  // the value of the field tag `kestro:"..."`; empty when none
  // Whether the field has a `kestro` tag (possibly empty).
  bool has_tag = false;
  // The address of the field in the record at `record`.
  FieldAccess access;
  // Every tag of the field in the conventional form `key:"value" key2:"value2"`; empty when the
  // field has only its `kestro` tag (or none).
  std::string tags;
  // The field embeds another record (a base class): its fields count as the outer record's.
  bool embedded = false;

  // The field's type, resolved.
  const Type* type_desc() const { return type(); }
  // The value of the tag `key`, or nothing when the field has no such tag.
  std::optional<std::string> Lookup(std::string_view key) const;
};

// A field as a line of a record's table (see RecordDecl::Fields): its declared name, its
// `kestro` tag, its type and its offset in the record (`offsetof`), so that describing a record
// of many fields costs a table rather than code per field.
struct FieldSpec {
  // The declared name.
  const char* name;
  // The `kestro` tag; null when the field has none.
  const char* tag;
  // The field's type.
  TypeRef type;
  // The field's offset in the record.
  size_t offset;
};

// A named conversion a type offers, such as "ToStringOutputWithContext": takes a call context,
// returns a value of `result` (an output).
struct Method {
  // The conversion's name.
  std::string name;
  // The type of the value the conversion returns.
  TypeRef result;
  // Runs the conversion on the instance at `self`.
  Value (*call)(const CallContext& ctx, const void* self);
};

// The operations on instances of a type, as type-erased function pointers over `void*`.
// Only the group of the type's kind is filled in.
struct TypeOps {
  // Every type.
  std::shared_ptr<void> (*make)() = nullptr;             // a zero (default) instance
  std::shared_ptr<void> (*copy)(const void*) = nullptr;  // a copy of an instance
  void (*assign)(void* dst, const void* src) = nullptr;  // *dst = *src

  // Scalars (kBool, integers, floats, kString): read and write in a common representation.
  int64_t (*get_int)(const void*) = nullptr;
  uint64_t (*get_uint)(const void*) = nullptr;
  double (*get_float)(const void*) = nullptr;
  bool (*get_bool)(const void*) = nullptr;
  std::string_view (*get_string)(const void*) = nullptr;
  void (*set_int)(void*, int64_t) = nullptr;
  void (*set_uint)(void*, uint64_t) = nullptr;
  void (*set_float)(void*, double) = nullptr;
  void (*set_bool)(void*, bool) = nullptr;
  void (*set_string)(void*, std::string_view) = nullptr;

  // kList and kArray.
  size_t (*size)(const void*) = nullptr;
  void (*resize)(void*, size_t) = nullptr;  // kList only
  void* (*at)(void*, size_t) = nullptr;

  // kMap (keys are strings).
  void (*for_each)(const void*,
                   const std::function<void(const std::string&, const void*)>&) = nullptr;
  void* (*insert)(void*, const std::string& key) = nullptr;  // a zero element, or the existing
  void (*clear)(void*) = nullptr;

  // kOptional.
  bool (*has)(const void*) = nullptr;
  void* (*get)(void*) = nullptr;      // REQUIRES: has
  void* (*emplace)(void*) = nullptr;  // a fresh zero element
  void (*reset)(void*) = nullptr;

  // kAny.
  const Value* (*held)(const void*) = nullptr;  // null when it holds nothing
  void (*hold)(void*, Value) = nullptr;

  // Output types: the state the output holds (null for the null output), and a new instance
  // over a given state.
  std::shared_ptr<OutputState> (*output_state)(const void*) = nullptr;
  std::shared_ptr<void> (*make_with_state)(std::shared_ptr<OutputState>) = nullptr;

  // Resource handles (`std::shared_ptr<R>` of a resource class R, see kestro/resource_handle.h):
  // the held resource as a `Resource`, and storing a resource, which succeeds when the resource
  // is null or its class is R or derives from it (false leaves the handle unchanged).
  std::shared_ptr<Resource> (*get_resource)(const void*) = nullptr;
  bool (*set_resource)(void*, const std::shared_ptr<Resource>&) = nullptr;
};

// What a declaration says about a type; `TypeOf` turns it into an immutable `Type`.
class KESTRO_TYPES_EXPORT TypeDecl {
 public:
  // A declaration of a type of kind `kind` named `name`; the setters below fill in the rest and
  // return the declaration, so that they chain.
  TypeDecl(Kind kind, std::string name);
  // Out of line like the setters: a declaration is copied and destroyed once per description.
  TypeDecl(const TypeDecl&);
  TypeDecl(TypeDecl&&) noexcept;
  TypeDecl& operator=(const TypeDecl&);
  TypeDecl& operator=(TypeDecl&&) noexcept;
  ~TypeDecl();

  // The setters are compiled once (type.cc): descriptions are built once, at first use, and
  // keeping them out of line keeps every described type's code small.

  // The element type of a list, array, map or optional.
  TypeDecl& Elem(TypeRef elem);
  TypeDecl& Length(size_t n);
  TypeDecl& Ops(const TypeOps& ops);
  // The type implements `iface` (an interface type; see InterfaceDecl).
  TypeDecl& Implements(TypeRef iface);
  // The type is an input whose ElementType is `elem`.
  TypeDecl& ElementType(TypeRef elem);
  // The type is an interface (an any-holder that accepts types implementing it).
  TypeDecl& Interface();
  // Plain and named forms of one representation convert into each other (`String` and
  // std::string): `underlying` is the plain form.
  TypeDecl& Underlying(TypeRef plain);
  TypeDecl& AddField(Field f);
  // Adds the fields of a table, each reached at its offset and tagged with its `kestro` tag.
  TypeDecl& AddFields(std::span<const FieldSpec> fields);
  // The field added last. REQUIRES: a field was added.
  Field& LastField() { return fields_.back(); }
  // Gives the declaration another name (for named forms of built-in containers).
  TypeDecl& Rename(std::string name);
  // The operations declared so far.
  const TypeOps& ops() const { return ops_; }
  // The declared name.
  const std::string& name() const { return name_; }
  // Whether ElementType was declared.
  bool has_element_type() const { return element_type_ != nullptr; }
  // Adds the named conversion `m`.
  TypeDecl& AddMethod(Method m);
  // Marks the asset/archive kinds the walkers pass through untouched.
  TypeDecl& AssetOrArchive();

 private:
  friend class Type;
  Kind kind_;
  std::string name_;
  TypeRef elem_ = nullptr;
  size_t length_ = 0;
  TypeOps ops_;
  std::vector<TypeRef> interfaces_;
  TypeRef element_type_ = nullptr;
  bool interface_ = false;
  TypeRef underlying_ = nullptr;
  std::vector<Field> fields_;
  std::vector<Method> methods_;
  bool asset_or_archive_ = false;
};

// An immutable type description. Obtain with TypeOf<T>(); compare pointers.
class KESTRO_TYPES_EXPORT Type {
 public:
  // The description `decl` declares. TypeOf<T>() makes the one description of each T.
  explicit Type(TypeDecl decl);
  // Descriptions are compared by address and never copied.
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  // What the type describes.
  Kind kind() const { return kind_; }
  // The name messages print for this type.
  const std::string& name() const { return name_; }
  // Element type of a list, array, map or optional; null otherwise.
  const Type* elem() const { return elem_ ? elem_() : nullptr; }
  // Length of a fixed array.
  size_t length() const { return length_; }
  // A record's fields in declaration order (embedded records included as fields); empty for other
  // kinds.
  std::span<const Field> fields() const { return fields_; }
  // The operations on instances of the type.
  const TypeOps& ops() const { return ops_; }

  // Whether this is an interface type (an any-holder accepting the types that implement it).
  bool is_interface() const { return interface_; }
  // Whether this type implements the interface `iface` (directly or through an interface it
  // implements). Every type implements the any type.
  bool Implements(const Type* iface) const;
  // For an input type, the description of the plain value it stands for; null when this is not
  // an input type (interface types have none: ask the value they hold).
  const Type* ElementType() const { return element_type_ ? element_type_() : nullptr; }
  // The plain form of a named type; null when the type is not a named form.
  const Type* underlying() const { return underlying_ ? underlying_() : nullptr; }
  // Whether the walkers pass values of this type through untouched (assets and archives).
  bool is_asset_or_archive() const { return asset_or_archive_; }

  // The same type, or an any-holder (interface) type that this type implements.
  bool AssignableTo(const Type* target) const;
  // Assignable, or a named/plain form of the same representation, or both numeric.
  bool ConvertibleTo(const Type* target) const;

  // The named conversion `name`, or null.
  const Method* FindMethod(std::string_view name) const;

 private:
  Kind kind_;
  std::string name_;
  TypeRef elem_;
  size_t length_;
  TypeOps ops_;
  std::vector<TypeRef> interfaces_;
  TypeRef element_type_;
  bool interface_;
  TypeRef underlying_;
  std::vector<Field> fields_;
  std::vector<Method> methods_;
  bool asset_or_archive_;
};

// %v of a type prints its name.
inline void KestroFormat(FormatState& st, const Type* const& t) {
  st.FormatString(t ? std::string_view(t->name()) : std::string_view("<nil>"), "*Type");
}

// ----------------------------------------------------------------------------------------------
// TypeOf<T>

template <class T>
const Type* TypeOf();

namespace type_internal {

// The process's one description of the type `id`: the first made (by `make`) is kept and given
// to every later caller. TypeOf's own static is one per shared library for a type of hidden
// visibility, so descriptions are kept here, by a type identity that compares equal across
// libraries, for the comparison of pointers to hold in a program of shared libraries.
KESTRO_TYPES_EXPORT const Type* InternType(const std::type_info& id, const Type* (*make)());

template <class T>
concept Described = requires {
  { T::KestroDescribe() } -> std::same_as<TypeDecl>;
};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// A class whose shared handles have a description: `static TypeDecl KestroDescribeHandle()`
// describes `std::shared_ptr<T>` (resource classes declare it, see kestro/resource_handle.h).
template <class T>
concept HandleDescribed = requires {
  { T::KestroDescribeHandle() } -> std::same_as<TypeDecl>;
};

// The alignment a box gives its object: a pointer's, so that the reference counts before it
// take no padding.
inline constexpr size_t kBoxAlignment = alignof(void*);

// A new shared allocation holding one object of `size` bytes (aligned for at most
// kBoxAlignment): `build(at, arg)` constructs it at `at`, and `destroy(at)` ends it when the last
// reference goes. The object and its reference counts share one allocation. Not a template, so
// every type's values share one control block; a type only adds its `build` and `destroy`. When
// `build` throws, nothing is left behind and the exception propagates.
KESTRO_TYPES_EXPORT std::shared_ptr<void> NewBox(size_t size, void (*build)(void* at, void* arg),
                                                 void* arg, void (*destroy)(void* at));

// The per-type pieces of a box and of the common operations: each is one special member of T.
template <class T>
void DestroyAt(void* at) {
  static_cast<T*>(at)->~T();
}
template <class T>
void BuildZeroAt(void* at, void*) {
  ::new (at) T();
}
template <class T>
void BuildCopyAt(void* at, void* src) {
  ::new (at) T(*static_cast<const T*>(src));
}
template <class T>
void BuildMovedAt(void* at, void* src) {
  ::new (at) T(std::move(*static_cast<T*>(src)));
}
template <class T>
void AssignFrom(void* dst, const void* src) {
  *static_cast<T*>(dst) = *static_cast<const T*>(src);
}

// A box holding a T built by `build` (one of the Build...At<T> above) from `arg`.
template <class T>
std::shared_ptr<void> BoxOf(void (*build)(void*, void*), void* arg) {
  if constexpr (alignof(T) > kBoxAlignment) {
    // Types aligned further are rare; they take the general path of two allocations.
    constexpr std::align_val_t kAlign{alignof(T)};
    void* raw = ::operator new(sizeof(T), kAlign);
    try {
      build(raw, arg);
    } catch (...) {
      ::operator delete(raw, kAlign);
      throw;
    }
    return std::shared_ptr<void>(static_cast<T*>(raw), [](T* t) {
      t->~T();
      ::operator delete(t, kAlign);
    });
  } else {
    return NewBox(sizeof(T), build, arg, &DestroyAt<T>);
  }
}

template <class T>
std::shared_ptr<void> MakeZero() {
  return BoxOf<T>(&BuildZeroAt<T>, nullptr);
}
template <class T>
std::shared_ptr<void> MakeCopy(const void* src) {
  return BoxOf<T>(&BuildCopyAt<T>, const_cast<void*>(src));
}

template <class T>
TypeOps BasicOps() {
  TypeOps ops;
  ops.make = &MakeZero<T>;
  ops.copy = &MakeCopy<T>;
  ops.assign = &AssignFrom<T>;
  return ops;
}

template <class T>
Kind ScalarKind() {
  if constexpr (std::is_same_v<T, bool>) {
    return Kind::kBool;
  } else if constexpr (std::is_floating_point_v<T>) {
    return sizeof(T) == 4 ? Kind::kFloat32 : Kind::kFloat64;
  } else if constexpr (std::is_signed_v<T>) {
    constexpr Kind kinds[] = {Kind::kInt8, Kind::kInt16, Kind::kInt32, Kind::kInt64};
    return kinds[sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3];
  } else {
    constexpr Kind kinds[] = {Kind::kUint8, Kind::kUint16, Kind::kUint32, Kind::kUint64};
    return kinds[sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3];
  }
}

// Scalar ops over an arithmetic representation R held in T (T is R, or a named form of R that
// converts to and from it).
template <class T>
void AddNumericOps(TypeOps& ops) {
  ops.get_int = [](const void* p) { return static_cast<int64_t>(*static_cast<const T*>(p)); };
  ops.get_uint = [](const void* p) { return static_cast<uint64_t>(*static_cast<const T*>(p)); };
  ops.get_float = [](const void* p) { return static_cast<double>(*static_cast<const T*>(p)); };
  ops.get_bool = [](const void* p) { return static_cast<bool>(*static_cast<const T*>(p)); };
  ops.set_int = [](void* p, int64_t v) { *static_cast<T*>(p) = static_cast<T>(v); };
  ops.set_uint = [](void* p, uint64_t v) { *static_cast<T*>(p) = static_cast<T>(v); };
  ops.set_float = [](void* p, double v) { *static_cast<T*>(p) = static_cast<T>(v); };
  ops.set_bool = [](void* p, bool v) { *static_cast<T*>(p) = static_cast<T>(v); };
}

KESTRO_TYPES_EXPORT std::string_view ScalarName(Kind kind);

// Stops the program: the input record `name` declares no element type.
[[noreturn]] KESTRO_TYPES_EXPORT void NoElementType(const std::string& name);

template <class T>
TypeDecl DescribeBuiltin() {
  if constexpr (std::is_arithmetic_v<T>) {
    static_assert(!std::is_same_v<T, char>, "use int8_t or std::string, not char");
    TypeOps ops = BasicOps<T>();
    AddNumericOps<T>(ops);
    const Kind kind = ScalarKind<T>();
    return TypeDecl(kind, std::string(ScalarName(kind))).Ops(ops);
  } else if constexpr (std::is_same_v<T, std::string>) {
    TypeOps ops = BasicOps<T>();
    ops.get_string = [](const void* p) {
      return std::string_view(*static_cast<const std::string*>(p));
    };
    ops.set_string = [](void* p, std::string_view v) { static_cast<std::string*>(p)->assign(v); };
    return TypeDecl(Kind::kString, "string").Ops(ops);
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    static_assert(!std::is_same_v<E, bool>,
                  "std::vector<bool> packs its elements into bits, so the walkers cannot address "
                  "them: describe a list of a bool wrapper instead");
    TypeOps ops = BasicOps<T>();
    ops.size = [](const void* p) { return static_cast<const T*>(p)->size(); };
    ops.resize = [](void* p, size_t n) { static_cast<T*>(p)->resize(n); };
    ops.at = [](void* p, size_t i) -> void* { return &(*static_cast<T*>(p))[i]; };
    return TypeDecl(Kind::kList, "[]" + TypeOf<E>()->name()).Elem(&TypeOf<E>).Ops(ops);
  } else if constexpr (IsStdArray<T>::value) {
    using E = typename T::value_type;
    TypeOps ops = BasicOps<T>();
    ops.size = [](const void*) { return std::tuple_size_v<T>; };
    ops.at = [](void* p, size_t i) -> void* { return &(*static_cast<T*>(p))[i]; };
    return TypeDecl(Kind::kArray, Sprintf("[%d]", std::tuple_size_v<T>) + TypeOf<E>()->name())
        .Elem(&TypeOf<E>)
        .Length(std::tuple_size_v<T>)
        .Ops(ops);
  } else if constexpr (IsStringMap<T>::value) {
    using E = typename T::mapped_type;
    TypeOps ops = BasicOps<T>();
    ops.size = [](const void* p) { return static_cast<const T*>(p)->size(); };
    ops.for_each = [](const void* p,
                      const std::function<void(const std::string&, const void*)>& fn) {
      for (const auto& [k, v] : *static_cast<const T*>(p)) fn(k, &v);
    };
    ops.insert = [](void* p, const std::string& key) -> void* {
      return &(*static_cast<T*>(p))[key];
    };
    ops.clear = [](void* p) { static_cast<T*>(p)->clear(); };
    return TypeDecl(Kind::kMap, "map[string]" + TypeOf<E>()->name()).Elem(&TypeOf<E>).Ops(ops);
  } else if constexpr (IsOptional<T>::value) {
    using E = typename T::value_type;
    TypeOps ops = BasicOps<T>();
    ops.has = [](const void* p) { return static_cast<const T*>(p)->has_value(); };
    ops.get = [](void* p) -> void* { return &**static_cast<T*>(p); };
    ops.emplace = [](void* p) -> void* { return &static_cast<T*>(p)->emplace(); };
    ops.reset = [](void* p) { static_cast<T*>(p)->reset(); };
    return TypeDecl(Kind::kOptional, "*" + TypeOf<E>()->name()).Elem(&TypeOf<E>).Ops(ops);
  } else if constexpr (IsSharedPtr<T>::value && HandleDescribed<typename T::element_type>) {
    return T::element_type::KestroDescribeHandle();
  } else {
    static_assert(Described<T>,
                  "type has no description: declare `static TypeDecl KestroDescribe()`");
    return T::KestroDescribe();
  }
}

}  // namespace type_internal

// The description of T. REQUIRES (at compile time): T is a built-in kind or declares
// `static TypeDecl KestroDescribe()`.
template <class T>
const Type* TypeOf() {
  static_assert(std::is_same_v<T, std::remove_cvref_t<T>>, "TypeOf takes an unqualified type");
  static const Type* const type = type_internal::InternType(typeid(T), []() -> const Type* {
    if constexpr (type_internal::Described<T>) {
      return new Type(T::KestroDescribe());
    } else {
      return new Type(type_internal::DescribeBuiltin<T>());
    }
  });
  return type;
}

// ----------------------------------------------------------------------------------------------
// Declaring records and named types.

// An argument record that is an input without deriving from `InputValue`: it declares
// `using kestro_input_record = void;`. Having no base class keeps it an aggregate that designated
// initializers fill without warnings (`BucketArgs{.Acl = kestro::String("private")}`).
template <class T>
concept InputRecord = requires {
  typename T::kestro_input_record;
};

// Builds the declaration of a record type R field by field.
template <class R>
class RecordDecl {
 public:
  // The declaration of the record R named `name`, with no fields yet.
  explicit RecordDecl(std::string name) : decl_(Kind::kRecord, std::move(name)) {
    decl_.Ops(type_internal::BasicOps<R>());
  }

  // Adds the fields of a table, in order. The offsets are `offsetof(R, member)`, so R must be a
  // standard-layout record (the compiler says so when it is not); `Field<M>` serves the others.
  RecordDecl& Fields(std::span<const FieldSpec> fields) {
    decl_.AddFields(fields);
    return *this;
  }
  // Adds the member M with its declared name and its `kestro` tag.
  template <auto M>
  RecordDecl& Field(std::string name, std::string tag) {
    return AddField<M>(std::move(name), std::move(tag), true);
  }
  // Adds the member M without a tag.
  template <auto M>
  RecordDecl& UntaggedField(std::string name) {
    return AddField<M>(std::move(name), "", false);
  }
  // Adds the member M with tags in the conventional form `kestro:"name,optional" json:"name"`.
  template <auto M>
  RecordDecl& TaggedField(std::string name, std::string tags) {
    AddField<M>(std::move(name), "", false);
    kestro::Field& f = last();
    f.tags = std::move(tags);
    if (auto k = f.Lookup("kestro")) {
      f.tag = *k;
      f.has_tag = true;
    }
    return *this;
  }
  // Adds the base class B, whose fields count as this record's.
  template <class B>
  RecordDecl& Embeds(std::string name) {
    static_assert(std::is_base_of_v<B, R>, "an embedded record is a base class");
    decl_.AddField(kestro::Field{
        std::move(name), &TypeOf<B>, "", false,
        [](void* r) -> void* { return static_cast<B*>(static_cast<R*>(r)); }, "", true});
    return *this;
  }
  // The record implements `iface`, as TypeDecl::Implements.
  RecordDecl& Implements(TypeRef iface) {
    decl_.Implements(iface);
    return *this;
  }
  // The record is an input whose ElementType is `elem`, as TypeDecl::ElementType.
  RecordDecl& ElementType(TypeRef elem) {
    decl_.ElementType(elem);
    return *this;
  }
  // Adds the named conversion `m`.
  RecordDecl& AddMethod(Method m) {
    decl_.AddMethod(std::move(m));
    return *this;
  }

  // An argument record (an input value) must say which plain record it stands for; without it
  // every input of the record would be marshalled against the wrong type.
  operator TypeDecl() const& {  // NOLINT(google-explicit-constructor)
    CheckElementType();
    return decl_;
  }
  operator TypeDecl() && {  // NOLINT(google-explicit-constructor)
    CheckElementType();
    return std::move(decl_);
  }

 private:
  template <auto M>
  RecordDecl& AddField(std::string name, std::string tag, bool has_tag) {
    using Member = std::remove_cvref_t<decltype(std::declval<R&>().*M)>;
    decl_.AddField(kestro::Field{std::move(name), &TypeOf<Member>, std::move(tag), has_tag,
                                 [](void* r) -> void* { return &(static_cast<R*>(r)->*M); }, "",
                                 false});
    return *this;
  }

  kestro::Field& last() { return decl_.LastField(); }
  void CheckElementType() const {
    if constexpr (std::is_base_of_v<InputValue, R> || InputRecord<R>) {
      if (!decl_.has_element_type()) type_internal::NoElementType(decl_.name());
    }
  }

  TypeDecl decl_;
};

// The declaration of a named container N: a class deriving from the built-in container `Base`
// (a std::vector, std::map or std::optional) and adding nothing but members functions, like a
// value family's `StringArray`. It walks like `Base` and converts to and from it.
template <class N, class Base>
TypeDecl NamedContainerDecl(std::string name) {
  static_assert(std::is_base_of_v<Base, N> && sizeof(N) == sizeof(Base),
                "a named container derives from its container and adds no data");
  TypeDecl decl = type_internal::DescribeBuiltin<Base>();
  TypeOps ops = decl.ops();
  const TypeOps basic = type_internal::BasicOps<N>();
  ops.make = basic.make;
  ops.copy = basic.copy;
  ops.assign = basic.assign;
  return decl.Rename(std::move(name)).Ops(ops).Underlying(&TypeOf<Base>);
}

// The declaration of a named scalar type N that wraps the representation R (an arithmetic type
// or std::string) and converts to and from it: `N(R)` and `static_cast<R>(n)` or `n.String()`.
template <class N, class R>
TypeDecl NamedScalarDecl(std::string name) {
  TypeOps ops = type_internal::BasicOps<N>();
  if constexpr (std::is_same_v<R, std::string>) {
    ops.get_string = [](const void* p) { return std::string_view(*static_cast<const N*>(p)); };
    ops.set_string = [](void* p, std::string_view v) { *static_cast<N*>(p) = N(std::string(v)); };
    return TypeDecl(Kind::kString, std::move(name)).Ops(ops).Underlying(&TypeOf<std::string>);
  } else {
    ops.get_int = [](const void* p) {
      return static_cast<int64_t>(static_cast<R>(*static_cast<const N*>(p)));
    };
    ops.get_uint = [](const void* p) {
      return static_cast<uint64_t>(static_cast<R>(*static_cast<const N*>(p)));
    };
    ops.get_float = [](const void* p) {
      return static_cast<double>(static_cast<R>(*static_cast<const N*>(p)));
    };
    ops.get_bool = [](const void* p) {
      return static_cast<bool>(static_cast<R>(*static_cast<const N*>(p)));
    };
    ops.set_int = [](void* p, int64_t v) { *static_cast<N*>(p) = N(static_cast<R>(v)); };
    ops.set_uint = [](void* p, uint64_t v) { *static_cast<N*>(p) = N(static_cast<R>(v)); };
    ops.set_float = [](void* p, double v) { *static_cast<N*>(p) = N(static_cast<R>(v)); };
    ops.set_bool = [](void* p, bool v) { *static_cast<N*>(p) = N(static_cast<R>(v)); };
    return TypeDecl(type_internal::ScalarKind<R>(), std::move(name))
        .Ops(ops)
        .Underlying(&TypeOf<R>);
  }
}

}  // namespace kestro

#endif  // KESTRO_COMMON_TYPES_TYPE_H_

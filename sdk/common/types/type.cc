#include "common/types/type.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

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

namespace {

// Where the object of a box lives relative to its header: the same distance for every box, so
// the header need not store the object's address (see HeaderToObject).
std::ptrdiff_t HeaderToObject();

// The header of a box: it lives in the shared control block and ends the object that follows the
// block when the last reference goes. It holds the object's destructor only; the object's address
// is derived from the header's own.
struct BoxHeader {
  void (*destroy)(void*) = nullptr;
  BoxHeader() = default;
  BoxHeader(const BoxHeader&) = delete;
  BoxHeader& operator=(const BoxHeader&) = delete;
  ~BoxHeader() {
    if (destroy != nullptr) destroy(reinterpret_cast<std::byte*>(this) + HeaderToObject());
  }
};

constexpr size_t kBoxAlign = type_internal::kBoxAlignment;

constexpr size_t RoundUp(size_t n) { return (n + kBoxAlign - 1) / kBoxAlign * kBoxAlign; }

// What allocating one box needs: the room to add after the control block, and where that room
// begins once allocated.
struct BoxRequest {
  size_t extra = 0;
  void* room = nullptr;
};

// The request of the box this thread is allocating: the allocator finds it here rather than
// holding it, so that the control block keeps no copy of it (an empty allocator takes no room).
thread_local BoxRequest* t_box_request = nullptr;

// Allocates the shared control block with room for the object after it, and tells where that
// room begins. Stateless: it reads the request of the box being made on this thread, and freeing
// needs nothing.
template <class U>
struct BoxAllocator {
  using value_type = U;

  BoxAllocator() = default;
  template <class V>
  BoxAllocator(const BoxAllocator<V>&) {}  // NOLINT(google-explicit-constructor): rebinding

  U* allocate(size_t n) {
    BoxRequest* request = t_box_request;
    const size_t head = RoundUp(n * sizeof(U));
    auto* block = static_cast<std::byte*>(::operator new(head + request->extra));
    request->room = block + head;
    return reinterpret_cast<U*>(block);
  }
  void deallocate(U* p, size_t) { ::operator delete(static_cast<void*>(p)); }

  template <class V>
  bool operator==(const BoxAllocator<V>&) const {
    return true;
  }
};

// Makes the control block of a box whose object needs `extra` bytes; `*room` is where the
// object goes.
std::shared_ptr<BoxHeader> NewBoxHeader(size_t extra, void** room) {
  BoxRequest request{extra, nullptr};
  t_box_request = &request;
  std::shared_ptr<BoxHeader> header = std::allocate_shared<BoxHeader>(BoxAllocator<BoxHeader>());
  t_box_request = nullptr;
  *room = request.room;
  return header;
}

// A box's header and its object are laid out the same way in every box: measured once on an
// empty box.
std::ptrdiff_t MeasureHeaderToObject() {
  void* room = nullptr;
  std::shared_ptr<BoxHeader> probe = NewBoxHeader(0, &room);
  return static_cast<std::byte*>(room) - reinterpret_cast<std::byte*>(probe.get());
}

std::ptrdiff_t HeaderToObject() {
  static const std::ptrdiff_t offset = MeasureHeaderToObject();
  return offset;
}

}  // namespace

namespace type_internal {

std::shared_ptr<void> NewBox(size_t size, void (*build)(void* at, void* arg), void* arg,
                             void (*destroy)(void* at)) {
  void* room = nullptr;
  std::shared_ptr<BoxHeader> header = NewBoxHeader(size, &room);
  util::contract::Assertf(static_cast<std::byte*>(room) ==
                              reinterpret_cast<std::byte*>(header.get()) + HeaderToObject(),
                          "a box's object is not where its header expects it");
  // A throwing `build` leaves the header without an object to end.
  build(room, arg);
  header->destroy = destroy;
  return std::shared_ptr<void>(std::move(header), room);
}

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

TypeDecl::TypeDecl(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
TypeDecl::TypeDecl(const TypeDecl&) = default;
TypeDecl::TypeDecl(TypeDecl&&) noexcept = default;
TypeDecl& TypeDecl::operator=(const TypeDecl&) = default;
TypeDecl& TypeDecl::operator=(TypeDecl&&) noexcept = default;
TypeDecl::~TypeDecl() = default;

TypeDecl& TypeDecl::Elem(TypeRef elem) {
  elem_ = elem;
  return *this;
}
TypeDecl& TypeDecl::Length(size_t n) {
  length_ = n;
  return *this;
}
TypeDecl& TypeDecl::Ops(const TypeOps& ops) {
  ops_ = ops;
  return *this;
}
TypeDecl& TypeDecl::Implements(TypeRef iface) {
  interfaces_.push_back(iface);
  return *this;
}
TypeDecl& TypeDecl::ElementType(TypeRef elem) {
  element_type_ = elem;
  return *this;
}
TypeDecl& TypeDecl::Interface() {
  interface_ = true;
  return *this;
}
TypeDecl& TypeDecl::Underlying(TypeRef plain) {
  underlying_ = plain;
  return *this;
}
TypeDecl& TypeDecl::AddField(Field f) {
  fields_.push_back(std::move(f));
  return *this;
}
TypeDecl& TypeDecl::AddFields(std::span<const FieldSpec> fields) {
  fields_.reserve(fields_.size() + fields.size());
  for (const FieldSpec& f : fields) {
    const bool tagged = f.tag != nullptr;
    fields_.push_back(kestro::Field{f.name, f.type, tagged ? f.tag : "", tagged,
                                    FieldAccess::AtOffset(f.offset), "", false});
  }
  return *this;
}
TypeDecl& TypeDecl::Rename(std::string name) {
  name_ = std::move(name);
  return *this;
}
TypeDecl& TypeDecl::AddMethod(Method m) {
  methods_.push_back(std::move(m));
  return *this;
}
TypeDecl& TypeDecl::AssetOrArchive() {
  asset_or_archive_ = true;
  return *this;
}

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

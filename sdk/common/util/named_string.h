// NamedString: a string with its own type, so that signatures say what they carry.
//
// Each named string is a distinct class; converting between two of them, or from a plain string,
// is explicit. Reading one as a std::string_view is implicit, so it can be passed wherever text
// is read (comparisons, Sprintf, maps keyed by string).
//
// Example:
//   struct Name : kestro::NamedString<Name> {
//     using NamedString::NamedString;
//     static constexpr std::string_view kTypeName = "tokens.Name";
//   };
#ifndef KESTRO_COMMON_UTIL_NAMED_STRING_H_
#define KESTRO_COMMON_UTIL_NAMED_STRING_H_

#include <compare>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kestro {

// `Derived` derives from NamedString<Derived> and may declare `kTypeName`, the name `%T` prints.
// Named strings hash as their text (`std::hash<Derived>` is specialised below).
template <class Derived>
class NamedString {
 public:
  // The empty text.
  NamedString() = default;
  // The text `value`.
  explicit NamedString(std::string value) : value_(std::move(value)) {}
  // The text `value`, copied.
  explicit NamedString(std::string_view value) : value_(value) {}
  // The text of the C string `value`.
  explicit NamedString(const char* value) : value_(value) {}

  // The text itself.
  const std::string& String() const { return value_; }
  // Whether the text is empty.
  bool empty() const { return value_.empty(); }
  // The length of the text in bytes.
  size_t size() const { return value_.size(); }
  // The text as a view, so that a named string reads wherever text is read.
  operator std::string_view() const { return value_; }  // NOLINT(google-explicit-constructor)

  // Named strings of one type compare as their text.
  friend bool operator==(const Derived& a, const Derived& b) { return a.value_ == b.value_; }
  friend std::strong_ordering operator<=>(const Derived& a, const Derived& b) {
    return a.value_ <=> b.value_;
  }
  // What `%T` prints: `kTypeName`, or "string" when `Derived` declares none.
  friend std::string KestroTypeName(const Derived&) {
    if constexpr (requires { Derived::kTypeName; }) {
      return std::string(Derived::kTypeName);
    } else {
      return "string";
    }
  }

 private:
  std::string value_;
};

}  // namespace kestro

// Named strings hash as their text.
template <class T>
requires std::is_base_of_v<kestro::NamedString<T>, T>
struct std::hash<T> {
  size_t operator()(const T& v) const noexcept { return std::hash<std::string>()(v.String()); }
};

#endif  // KESTRO_COMMON_UTIL_NAMED_STRING_H_

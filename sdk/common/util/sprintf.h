// Type-safe printf-style formatting for the messages of the runtime.
//
// Every message of the system is written with its printf format, and this is the one formatter
// that renders them. It implements the verbs:
//
//   %v   a value in its natural form
//   %s   a string (or an error's message)
//   %d   an integer
//   %q   a double-quoted string with escapes (quotes, backslashes, control characters,
//        non-printable runes and invalid UTF-8 bytes)
//   %T   the name of a value's type
//   %#v  a value in literal form (strings quoted)
//   %w   an error's message (`Errorf` also keeps the error reachable, see errors.h)
//   %%   a literal percent sign
//
// with the flags '-' (left-justify), '+' (always print a sign), '0' (pad numbers with zeros) and
// '#', a width and, for strings, a precision (the number of runes kept). A verb that does not suit
// its argument prints "%!d(string=text)"; a missing argument "%!d(MISSING)"; arguments left over
// "%!(EXTRA int=1, string=x)". Nothing is ever thrown or aborted for a bad format.
//
// Arguments may be: bool, any integer type except plain `char`, float and double, std::string,
// std::string_view, const char*, std::nullptr_t, kestro::Error, std::optional<T>,
// std::vector<T>, std::map<K, V> of supported types, enums (as integers), and any type that
// customises its output (below). Anything else is a compile-time error.
//
// Customisation: a type T prints itself when an ADL-visible function
//
//   void KestroFormat(kestro::FormatState& state, const T& value);
//
// exists; it usually forwards to `state.FormatString(...)` or another `Format...` member so that
// the verbs behave as for the built-in kinds. `%T` prints `KestroTypeName(const T&)` when that
// exists (found by ADL), else "string" for string-like types and the kind's name otherwise.
//
// Example:
//   std::string s = kestro::Sprintf("resource %q has %d outputs", name, count);
#ifndef KESTRO_COMMON_UTIL_SPRINTF_H_
#define KESTRO_COMMON_UTIL_SPRINTF_H_

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kestro_util_export.h"

namespace kestro {

class Error;

// The verb and flags one argument is asked to print with.
struct FormatSpec {
  // The verb letter, such as 'v', 'd' or 'q'.
  char verb = 'v';
  bool minus = false;  // '-': pad on the right
  bool plus = false;   // '+': print the sign of non-negative numbers
  bool sharp = false;  // '#': literal form with %v
  bool zero = false;   // '0': pad numbers with leading zeros
  bool space = false;  // ' ': leave a blank for the sign of non-negative numbers
  int width = -1;      // minimum width in runes; -1 when not given
  int precision = -1;  // for strings: the most runes kept; -1 when not given
};

// The state handed to a value that formats itself: the verb it is asked for and the output.
// The `Format...` members apply the verb's rules for their kind (including the "%!" forms for a
// verb that does not suit the kind) and the width and padding flags.
class KESTRO_UTIL_EXPORT FormatState {
 public:
  // Formatting under `spec`, appending to `out`; both must outlive the state.
  FormatState(const FormatSpec& spec, std::string& out) : spec_(spec), out_(out) {}

  // The verb and flags asked for.
  const FormatSpec& spec() const { return spec_; }
  // The verb asked for.
  char verb() const { return spec_.verb; }

  // Formats `s` as a string; `type_name` is what a bad verb reports as its type.
  void FormatString(std::string_view s, std::string_view type_name = "string");
  // Formats a number or a boolean under the verb's rules for that kind; `type_name` is what a bad
  // verb reports as the type.
  void FormatInt(int64_t v, std::string_view type_name);
  void FormatUint(uint64_t v, std::string_view type_name);
  void FormatDouble(double v, std::string_view type_name);
  void FormatBool(bool v);
  // Prints the absent value ("<nil>") for %v and %s; other verbs report a bad verb.
  void FormatNil();
  // Appends text as it is, without padding or verb rules (for composite values).
  void AppendRaw(std::string_view text) { out_.append(text); }
  // Reports that the verb does not suit this value: "%!<verb>(<type>=<value as %v>)".
  void BadVerb(std::string_view type_name, std::string_view value_text);

  // The output, for appending directly.
  std::string& out() { return out_; }

 private:
  void Pad(std::string_view text, bool numeric);

  const FormatSpec& spec_;
  std::string& out_;
};

namespace sprintf_internal {

template <class T>
concept SelfFormatting = requires(FormatState& st, const T& v) {
  KestroFormat(st, v);
};
template <class T>
concept SelfNaming = requires(const T& v) {
  { KestroTypeName(v) } -> std::convertible_to<std::string>;
};
template <class T>
concept StringLike =
    std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, std::nullptr_t>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

// Formats an argument of a supported type; declared for every kind, defined below.
template <class T>
void FormatValue(FormatState& st, const T& v);
template <class T>
std::string TypeNameOf(const T& v);

KESTRO_UTIL_EXPORT void FormatErrorValue(FormatState& st, const Error& e);
KESTRO_UTIL_EXPORT std::string ErrorTypeName(const Error& e);
KESTRO_UTIL_EXPORT std::string_view IntTypeName(size_t size, bool is_signed);

template <class T>
std::string TypeNameOf(const T& v) {
  if constexpr (SelfNaming<T>) {
    return std::string(KestroTypeName(v));
  } else if constexpr (std::is_same_v<T, Error>) {
    return ErrorTypeName(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return "<nil>";
  } else if constexpr (std::is_enum_v<T>) {
    return std::string(IntTypeName(sizeof(T), std::is_signed_v<std::underlying_type_t<T>>));
  } else if constexpr (std::is_integral_v<T>) {
    return std::string(IntTypeName(sizeof(T), std::is_signed_v<T>));
  } else if constexpr (std::is_same_v<T, float>) {
    return "float32";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float64";
  } else if constexpr (StringLike<T>) {
    return "string";
  } else if constexpr (IsOptional<T>::value) {
    return "*" + TypeNameOf(typename T::value_type{});
  } else if constexpr (IsVector<T>::value) {
    return "[]" + TypeNameOf(typename T::value_type{});
  } else if constexpr (IsMap<T>::value) {
    return "map[" + TypeNameOf(typename T::key_type{}) + "]" +
           TypeNameOf(typename T::mapped_type{});
  } else {
    static_assert(SelfFormatting<T>, "type cannot be formatted by Sprintf");
    return "value";
  }
}

template <class T>
void FormatValue(FormatState& st, const T& v) {
  static_assert(!std::is_same_v<T, char>,
                "Sprintf does not take a plain char: pass a string or an integer");
  if constexpr (SelfFormatting<T>) {
    KestroFormat(st, v);
  } else if constexpr (std::is_same_v<T, Error>) {
    FormatErrorValue(st, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    st.FormatBool(v);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    st.FormatNil();
  } else if constexpr (std::is_enum_v<T>) {
    FormatValue(st, static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    st.FormatInt(static_cast<int64_t>(v), IntTypeName(sizeof(T), true));
  } else if constexpr (std::is_integral_v<T>) {
    st.FormatUint(static_cast<uint64_t>(v), IntTypeName(sizeof(T), false));
  } else if constexpr (std::is_floating_point_v<T>) {
    st.FormatDouble(static_cast<double>(v), std::is_same_v<T, float> ? "float32" : "float64");
  } else if constexpr (std::is_pointer_v<T> && StringLike<T>) {
    if (v == nullptr) {
      st.FormatNil();
    } else {
      st.FormatString(std::string_view(v));
    }
  } else if constexpr (StringLike<T>) {
    st.FormatString(std::string_view(v));
  } else if constexpr (IsOptional<T>::value) {
    if (v.has_value()) {
      FormatValue(st, *v);
    } else {
      st.FormatNil();
    }
  } else if constexpr (IsVector<T>::value) {
    // Lists print as "[a b c]" with each element under the same verb.
    st.AppendRaw("[");
    bool first = true;
    for (const auto& e : v) {
      if (!first) st.AppendRaw(" ");
      first = false;
      FormatValue(st, e);
    }
    st.AppendRaw("]");
  } else if constexpr (IsMap<T>::value) {
    // Maps print as "map[k1:v1 k2:v2]" in key order.
    st.AppendRaw("map[");
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) st.AppendRaw(" ");
      first = false;
      FormatValue(st, k);
      st.AppendRaw(":");
      FormatValue(st, e);
    }
    st.AppendRaw("]");
  } else {
    static_assert(SelfFormatting<T>, "type cannot be formatted by Sprintf");
  }
}

// One type-erased argument: the value's address and the two operations on it.
struct FormatArg {
  const void* value;
  void (*format)(FormatState&, const void*);
  std::string (*type_name)(const void*);
  const Error* error;  // the argument itself when it is a kestro::Error, for %w

  template <class T>
  static FormatArg Of(const T& v) {
    if constexpr (std::is_array_v<T> || std::is_same_v<T, const char*> ||
                  std::is_same_v<T, char*>) {
      // C strings are held by their pointer value: a `const char* const&` bound to an array
      // argument would name a temporary that dies before the arguments are formatted.
      return FormatArg{
          static_cast<const char*>(v),
          [](FormatState& st, const void* p) {
            if (p == nullptr) {
              st.FormatNil();
            } else {
              st.FormatString(static_cast<const char*>(p));
            }
          },
          [](const void*) { return std::string("string"); },
          nullptr,
      };
    } else {
      const Error* err = nullptr;
      if constexpr (std::is_same_v<T, Error>) err = &v;
      return FormatArg{
          &v,
          [](FormatState& st, const void* p) { FormatValue(st, *static_cast<const T*>(p)); },
          [](const void* p) { return TypeNameOf(*static_cast<const T*>(p)); },
          err,
      };
    }
  }
};

// Formats `args` by `format` into `out`. When `wrapped` is given, the indices of the arguments
// consumed by %w are appended to it.
KESTRO_UTIL_EXPORT void FormatInto(std::string& out, std::string_view format,
                                   std::span<const FormatArg> args, std::vector<size_t>* wrapped);

}  // namespace sprintf_internal

// Formats `args` by the printf-style `format`. Never fails: a mismatched verb or argument count is
// reported inline in the result.
template <class... Args>
[[nodiscard]] std::string Sprintf(std::string_view format, const Args&... args) {
  std::string out;
  if constexpr (sizeof...(Args) == 0) {
    sprintf_internal::FormatInto(out, format, {}, nullptr);
  } else {
    const sprintf_internal::FormatArg list[] = {sprintf_internal::FormatArg::Of(args)...};
    sprintf_internal::FormatInto(out, format, list, nullptr);
  }
  return out;
}

// Returns `s` in double quotes with escapes: `\"` `\\` `\a` `\b` `\f` `\n` `\r` `\t` `\v`, `\xNN`
// for other control bytes and invalid UTF-8 bytes, `\uNNNN` or `\UNNNNNNNN` for non-printable
// runes.
[[nodiscard]] KESTRO_UTIL_EXPORT std::string Quote(std::string_view s);

}  // namespace kestro

#endif  // KESTRO_COMMON_UTIL_SPRINTF_H_

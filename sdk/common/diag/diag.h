// Diagnostics: one message for the user, with the resource it concerns, and its severities.
//
// Example:
//   diag::Diag d{.Message = "cannot read %q"};
//   sink.Errorf(d, path);
#ifndef KESTRO_COMMON_DIAG_DIAG_H_
#define KESTRO_COMMON_DIAG_DIAG_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kestro::diag {

// How serious a diagnostic is; one of the five constants below.
using Severity = std::string_view;

// Debugging output, written only when the sink is asked for debug diagnostics.
inline constexpr char kDebug[] = "debug";
// Informational.
inline constexpr char kInfo[] = "info";
// Informational, but written to standard error.
inline constexpr char kInfoerr[] = "info#err";
// The severities of warnings and of errors.
inline constexpr char kWarning[] = "warning";
inline constexpr char kError[] = "error";

// One diagnostic.
struct Diag {
  std::string URN{};  // the resource it concerns; may be empty
  // An identifier of the diagnostic; 0 for none. The sinks here do not read it.
  int ID = 0;
  // A format for the sink's arguments (see sprintf.h), or the text itself when `Raw` is set.
  std::string Message{};
  bool Raw = false;  // `Message` is used unchanged, not formatted
  // The stream the diagnostic belongs to; 0 for none.
  int32_t StreamID = 0;
};

}  // namespace kestro::diag

#endif  // KESTRO_COMMON_DIAG_DIAG_H_

// The diagnostics sink: writes error, warning, info and debug diagnostics, with colour, to
// standard output and standard error.
//
// Example:
//   auto sink = diag::DefaultSink(std::make_shared<diag::FdWriter>(STDOUT_FILENO),
//                                 std::make_shared<diag::FdWriter>(STDERR_FILENO),
//                                 {.Color = colors::Never});
//   sink->Errorf(diag::Diag{.Message = "cannot read %q"}, path);  // "error: cannot read "x"\n"
#ifndef KESTRO_COMMON_DIAG_SINK_H_
#define KESTRO_COMMON_DIAG_SINK_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/diag/colors/colors.h"
#include "common/diag/diag.h"
#include "common/diag/writer.h"
#include "common/util/sprintf.h"
#include "kestro_diag_export.h"

namespace kestro::diag {

// The arguments of a diagnostic's message, type-erased (what the `...v` forms take).
using FormatArgs = std::span<const sprintf_internal::FormatArg>;

// How a sink renders diagnostics.
struct FormatOptions {
  std::string Pwd{};             // the working directory
  colors::Colorization Color{};  // `colors::Always`, `Never` or `Raw`
  bool Debug = false;            // whether debug diagnostics are written
};

// A diagnostic's text: its coloured prefix ("error: " and the like) and its coloured message.
struct DiagText {
  // The prefix, coloured as the directives of the sink's colorization say.
  std::string prefix;
  // The formatted message, coloured likewise.
  std::string message;
};

// Where diagnostics go. The `...f` operations format the diagnostic's message with their
// arguments (unless it is `Raw`); implementations override the type-erased `...v` forms. A sink
// may be used from several threads at once.
class KESTRO_DIAG_EXPORT Sink {
 public:
  virtual ~Sink() = default;

  // Writes a debug diagnostic (only when the sink writes debug diagnostics).
  template <class... Args>
  void Debugf(const Diag& diag, const Args&... args);
  // Writes an error diagnostic.
  template <class... Args>
  void Errorf(const Diag& diag, const Args&... args);
  // Writes an informational diagnostic to the error stream.
  template <class... Args>
  void Infoerrf(const Diag& diag, const Args&... args);
  // Writes an informational diagnostic.
  template <class... Args>
  void Infof(const Diag& diag, const Args&... args);
  // Writes a diagnostic of the given severity through the operation above that serves it.
  //
  // REQUIRES: `severity` is one of diag.h's (else the contract failure
  // "Unrecognized severity: <severity>").
  template <class... Args>
  void Logf(Severity severity, const Diag& diag, const Args&... args);
  // The text a diagnostic of `severity` is written as, without writing it.
  //
  // REQUIRES: `severity` is one of diag.h's (else the contract failure
  // "Unrecognized diagnostic severity: <severity>").
  template <class... Args>
  [[nodiscard]] DiagText Stringify(Severity severity, const Diag& diag, const Args&... args);
  // Writes a warning diagnostic.
  template <class... Args>
  void Warningf(const Diag& diag, const Args&... args);

  // The type-erased forms of the operations above.
  virtual void Debugv(const Diag& diag, FormatArgs args) = 0;
  virtual void Errorv(const Diag& diag, FormatArgs args) = 0;
  virtual void Infoerrv(const Diag& diag, FormatArgs args) = 0;
  virtual void Infov(const Diag& diag, FormatArgs args) = 0;
  void Logv(Severity severity, const Diag& diag, FormatArgs args);
  [[nodiscard]] virtual DiagText Stringifyv(Severity severity, const Diag& diag,
                                            FormatArgs args) = 0;
  virtual void Warningv(const Diag& diag, FormatArgs args) = 0;
};

// A sink that writes to `out` (standard output) and `err` (standard error): "info", and "debug"
// when `options.Debug` is set, to `out`; "info#err", "warning" and "error" to `err`; "debug"
// diagnostics are discarded otherwise. Each diagnostic is one write of its prefix and message;
// writes through each writer are serialised by a mutex, shared by both when `out` and `err` are
// the same object, so that concurrent diagnostics never interleave. Write errors are logged at
// verbosity 3 and otherwise ignored.
//
// Diagnostics are written as "<prefix><message>\n": the prefix is empty for "info" and
// "info#err" and "<severity>: " otherwise, in the style of its severity; the message is passed
// through the log filters (logging.h) and both are rendered in `options.Color`.
//
// REQUIRES: `out` and `err` are not null; `options.Color` is `colors::Always`, `Never` or `Raw`.
[[nodiscard]] KESTRO_DIAG_EXPORT std::unique_ptr<Sink> DefaultSink(std::shared_ptr<Writer> out,
                                                                   std::shared_ptr<Writer> err,
                                                                   const FormatOptions& options);

// ----------------------------------------------------------------------------------------------
// Implementation details.

namespace internal {

// Calls `f` with `args` as FormatArgs; they live until `f` returns.
template <class F, class... Args>
decltype(auto) WithFormatArgs(F&& f, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return f(FormatArgs());
  } else {
    const sprintf_internal::FormatArg list[] = {sprintf_internal::FormatArg::Of(args)...};
    return f(FormatArgs(list));
  }
}

}  // namespace internal

template <class... Args>
void Sink::Debugf(const Diag& diag, const Args&... args) {
  internal::WithFormatArgs([&](FormatArgs a) { Debugv(diag, a); }, args...);
}

template <class... Args>
void Sink::Errorf(const Diag& diag, const Args&... args) {
  internal::WithFormatArgs([&](FormatArgs a) { Errorv(diag, a); }, args...);
}

template <class... Args>
void Sink::Infoerrf(const Diag& diag, const Args&... args) {
  internal::WithFormatArgs([&](FormatArgs a) { Infoerrv(diag, a); }, args...);
}

template <class... Args>
void Sink::Infof(const Diag& diag, const Args&... args) {
  internal::WithFormatArgs([&](FormatArgs a) { Infov(diag, a); }, args...);
}

template <class... Args>
void Sink::Logf(Severity severity, const Diag& diag, const Args&... args) {
  internal::WithFormatArgs([&](FormatArgs a) { Logv(severity, diag, a); }, args...);
}

template <class... Args>
DiagText Sink::Stringify(Severity severity, const Diag& diag, const Args&... args) {
  return internal::WithFormatArgs([&](FormatArgs a) { return Stringifyv(severity, diag, a); },
                                  args...);
}

template <class... Args>
void Sink::Warningf(const Diag& diag, const Args&... args) {
  internal::WithFormatArgs([&](FormatArgs a) { Warningv(diag, a); }, args...);
}

}  // namespace kestro::diag

#endif  // KESTRO_COMMON_DIAG_SINK_H_

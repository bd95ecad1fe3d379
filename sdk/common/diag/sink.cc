/*
 * Builds the text of a diagnostic and sends it to the writer for its severity. DefaultSink wraps
 * the two streams in locking writers and hands DefaultSinkImpl a map from severity to writer. A
 * diagnostic then takes one path: Stringifyv formats, filters and colours the text, and Write logs
 * it and writes it in one piece. Logv puts a choice by severity in front of that path.
 */
#include "common/diag/sink.h"

#include <map>
#include <mutex>
#include <utility>

#include "common/diag/colors/colorize.h"
#include "common/util/contract/contract.h"
#include "common/util/logging/logging.h"

namespace kestro::diag {
namespace {

namespace contract = util::contract;
namespace logging = util::logging;

// The constructor requires a writer for each of these before it reads the map with `at`.
constexpr Severity kSeverities[] = {kDebug, kInfo, kInfoerr, kError, kWarning};

// Serialises the writes to a writer. The sink wraps each distinct writer once, so a writer used
// for both streams has one mutex.
class SerializedWriter final : public Writer {
 public:
  explicit SerializedWriter(std::shared_ptr<Writer> inner) : inner_(std::move(inner)) {}

  [[nodiscard]] Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    return inner_->Write(data);
  }

 private:
  std::shared_ptr<Writer> inner_;
  std::mutex mu_;
};

// The diagnostic's message formatted with its arguments, or as it is when it is raw.
std::string FormatMessage(const Diag& diag, FormatArgs args) {
  // The arguments are ignored here, and a percent sign in the message stays as it is.
  if (diag.Raw) return diag.Message;
  std::string out;
  sprintf_internal::FormatInto(out, diag.Message, args, nullptr);
  return out;
}

class DefaultSinkImpl final : public Sink {
 public:
  DefaultSinkImpl(FormatOptions options, const std::map<Severity, std::shared_ptr<Writer>>& writers)
      : options_(std::move(options)) {
    for (Severity severity : kSeverities) {
      auto it = writers.find(severity);
      contract::Assertf(it != writers.end() && it->second != nullptr, "Writer for %v must be set",
                        severity);
    }
    // Just an empty value is caught here; an unknown mode fails in Colorize when a diagnostic is
    // rendered.
    contract::Assertf(!options_.Color.empty(), "FormatOptions.Color must be set");
    debug_ = writers.at(kDebug);
    info_ = writers.at(kInfo);
    infoerr_ = writers.at(kInfoerr);
    error_ = writers.at(kError);
    warning_ = writers.at(kWarning);
  }

  void Debugv(const Diag& diag, FormatArgs args) override {
    // The bare message goes to the log at level 3 even when the debug writer discards; the full
    // text is logged at level 9.
    if (logging::Verbose v = logging::V(3)) v.Infof("%s", FormatMessage(diag, args));
    Write(*debug_, Stringifyv(kDebug, diag, args), 9, "defaultSink::Debug(%v)");
  }

  void Errorv(const Diag& diag, FormatArgs args) override {
    Write(*error_, Stringifyv(kError, diag, args), 5, "defaultSink::Error(%v)");
  }

  void Infoerrv(const Diag& diag, FormatArgs args) override {
    // Formed as an "info" diagnostic (no prefix) but written where "info#err" goes.
    Write(*infoerr_, Stringifyv(kInfo, diag, args), 5, "defaultSink::Infoerr(%v)");
  }

  void Infov(const Diag& diag, FormatArgs args) override {
    Write(*info_, Stringifyv(kInfo, diag, args), 5, "defaultSink::Info(%v)");
  }

  void Warningv(const Diag& diag, FormatArgs args) override {
    Write(*warning_, Stringifyv(kWarning, diag, args), 5, "defaultSink::Warning(%v)");
  }

  // For `kError` and the message "no file" the markup is "<{%fg 1%}>error: <{%reset%}>" and
  // "<{%reset%}>no file<{%reset%}>\n"; with `Never` that becomes "error: " and "no file\n".
  DiagText Stringifyv(Severity severity, const Diag& diag, FormatArgs args) override {
    std::string prefix;
    if (severity == kInfo || severity == kInfoerr) {
      // Informational diagnostics carry no prefix.
    } else if (severity == kDebug || severity == kError || severity == kWarning) {
      prefix = severity == kDebug   ? colors::SpecDebug
               : severity == kError ? colors::SpecError
                                    : colors::SpecWarning;
      prefix += severity;
      prefix += ": ";
      prefix += colors::Reset;
    } else {
      contract::Failf("Unrecognized diagnostic severity: %v", severity);
    }

    std::string message = colors::SpecNote;
    message += FormatMessage(diag, args);
    message += colors::Reset;
    message += '\n';
    // Filtering comes after formatting so that argument values pass through it too, and before
    // colouring, so the filters see directives and not escape sequences.
    message = logging::FilterString(message);

    return DiagText{colors::Colorize(options_.Color, prefix),
                    colors::Colorize(options_.Color, message)};
  }

 private:
  static void Write(Writer& writer, const DiagText& text, int level, std::string_view log_format) {
    // Prefix and message are joined first: the writer's mutex covers one Write call, so two calls
    // would let another thread's text in between.
    std::string line = text.prefix + text.message;
    if (logging::Verbose v = logging::V(level)) {
      std::string_view logged = line;
      // Only the logged view loses its newline; `line` keeps it for the writer.
      if (!logged.empty() && logged.back() == '\n') logged.remove_suffix(1);
      v.Infof(log_format, logged);
    }
    contract::IgnoreError(writer.Write(line));
  }

  FormatOptions options_;
  // These may share objects: DefaultSink gives `infoerr_`, `error_` and `warning_` one writer, so
  // their writes wait on the same mutex.
  std::shared_ptr<Writer> debug_;
  std::shared_ptr<Writer> info_;
  std::shared_ptr<Writer> infoerr_;
  std::shared_ptr<Writer> error_;
  std::shared_ptr<Writer> warning_;
};

}  // namespace

void Sink::Logv(Severity severity, const Diag& diag, FormatArgs args) {
  if (severity == kDebug) {
    Debugv(diag, args);
  } else if (severity == kError) {
    Errorv(diag, args);
  } else if (severity == kInfoerr) {
    Infoerrv(diag, args);
  } else if (severity == kInfo) {
    Infov(diag, args);
  } else if (severity == kWarning) {
    Warningv(diag, args);
  } else {
    contract::Failf("Unrecognized severity: %v", severity);
  }
}

std::unique_ptr<Sink> DefaultSink(std::shared_ptr<Writer> out, std::shared_ptr<Writer> err,
                                  const FormatOptions& options) {
  contract::Requiref(out != nullptr, "stdout", "must not be nil");
  contract::Requiref(err != nullptr, "stderr", "must not be nil");

  // Compared before the moves below, which leave `out` null. One shared wrapper gives both streams
  // one mutex; two wrappers around the same writer would lock separately.
  const bool same = out == err;
  std::shared_ptr<Writer> serialized_out = std::make_shared<SerializedWriter>(std::move(out));
  std::shared_ptr<Writer> serialized_err =
      same ? serialized_out : std::make_shared<SerializedWriter>(std::move(err));

  std::map<Severity, std::shared_ptr<Writer>> writers = {
      {kDebug, options.Debug ? serialized_out : std::make_shared<DiscardWriter>()},
      {kInfo, serialized_out},
      {kInfoerr, serialized_err},
      {kError, serialized_err},
      {kWarning, serialized_err},
  };
  return std::make_unique<DefaultSinkImpl>(options, writers);
}

}  // namespace kestro::diag

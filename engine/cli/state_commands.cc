// stack output, export and import: the stack's state, read and written through the engine's
// state tools (secrets stay encrypted in the state and are masked unless asked for).
#include <iostream>
#include <iterator>

#include "engine/cli/commands.h"
#include "engine/display/format.h"
#include "engine/project/files.h"
#include "engine/state/stack_tools.h"

namespace kestro::engine::cli {

// Each command opens its stack with `must_exist` set, so a stack with neither settings nor state
// is refused first, then passes the project directory and stack name to a state tool. A failure at
// any stage returns through ReportError at once. Only the output command needs the crypter; export
// and import move the state as plain text without it.
int StackOutput(const CommonFlags& common, const std::string& name, bool show_secrets, bool json) {
  Result<StackContext> ctx = OpenStack(common, /*must_exist=*/true);
  if (!ctx.ok()) return ReportError(ctx.error());
  Result<std::shared_ptr<const secrets::AesGcmCrypter>> crypter = ctx->Crypter();
  if (!crypter.ok()) return ReportError(crypter.error());
  Result<StackOutputs> outputs = ReadStackOutputs(ctx->project.dir, ctx->stack, **crypter);
  if (!outputs.ok()) return ReportError(outputs.error());

  // All printing below reads this copy, so masking here covers the single value, the JSON and the
  // table alike.
  nlohmann::json shown = nlohmann::json::object();
  for (const auto& [key, value] : outputs->values.items()) {
    const bool masked = !show_secrets && outputs->secret.count(key) > 0;
    shown[key] = masked ? nlohmann::json(kSecretMask) : value;
  }
  // Comes before the empty check, so naming an output of a stack that has none is an error, while
  // listing them succeeds.
  if (!name.empty()) {
    auto it = shown.find(name);
    if (it == shown.end()) {
      return ReportError(Errorf("the stack %q has no output %q", ctx->stack, name));
    }
    // The value alone, as a script wants it: strings without quotes, the rest as JSON.
    std::cout << (json ? it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                       : display::FormatValue(*it))
              << "\n";
    return kExitOk;
  }
  if (json) {
    // The `replace` handler substitutes invalid UTF-8, where the default would throw. No outputs
    // print as `{}`.
    std::cout << shown.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return kExitOk;
  }
  if (shown.empty()) {
    std::cout << "The stack " << ctx->stack << " has no outputs.\n";
    return kExitOk;
  }
  // Starts at the length of "OUTPUT", so the unsigned `width - 6` can't wrap. With a longest key
  // of 10, the header gets 6 spaces and values start after 12 characters.
  size_t width = 6;
  for (const auto& [key, value] : shown.items()) width = std::max(width, key.size());
  std::cout << "OUTPUT" << std::string(width - 6 + 2, ' ') << "VALUE\n";
  for (const auto& [key, value] : shown.items()) {
    std::cout << key << std::string(width - key.size() + 2, ' ') << display::FormatValue(value)
              << "\n";
  }
  return kExitOk;
}

int StackExport(const CommonFlags& common, const std::string& file) {
  Result<StackContext> ctx = OpenStack(common, /*must_exist=*/true);
  if (!ctx.ok()) return ReportError(ctx.error());
  Result<std::string> text = ExportStack(ctx->project.dir, ctx->stack);
  if (!text.ok()) return ReportError(text.error());
  if (file.empty()) {
    std::cout << *text;
    // Ends terminal output with a newline; a file gets the exact text.
    if (!text->empty() && text->back() != '\n') std::cout << "\n";
    return kExitOk;
  }
  if (Error err = project::WriteFileAtomic(file, *text)) return ReportError(err);
  return kExitOk;
}

int StackImport(const CommonFlags& common, const std::string& file) {
  Result<StackContext> ctx = OpenStack(common, /*must_exist=*/true);
  if (!ctx.ok()) return ReportError(ctx.error());
  std::string text;
  if (file.empty()) {
    // Stream buffer iterators skip no whitespace, so the text arrives unaltered.
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    Result<std::string> read = project::ReadFile(file);
    if (!read.ok()) return ReportError(read.error());
    text = std::move(*read);
  }
  // Empty input is passed on too.
  if (Error err = ImportStack(ctx->project.dir, ctx->stack, text)) return ReportError(err);
  std::cout << "Imported the state of stack " << ctx->stack << ".\n";
  return kExitOk;
}

}  // namespace kestro::engine::cli

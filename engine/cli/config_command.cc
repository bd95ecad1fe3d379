// config, config get, config set, config rm: the stack's configuration, kept in its settings
// file with secrets encrypted.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "engine/cli/commands.h"

namespace kestro::engine::cli {
namespace {

// The get, set and remove commands pass the user's key through here first, so they all look up the
// same project-qualified form. A key that FullKey rejects comes back as an error, before any entry
// is read or changed.
Result<std::string> KeyOf(const StackContext& ctx, const std::string& key) {
  return project::FullKey(ctx.project.name, key);
}

}  // namespace

// Gathers every row in a map before printing, so a secret that fails to decrypt ends the command
// with an error and no partial list on standard output.
int ConfigList(const CommonFlags& common, bool show_secrets, bool json) {
  Result<StackContext> ctx = OpenStack(common, /*must_exist=*/true);
  if (!ctx.ok()) return ReportError(ctx.error());
  std::map<std::string, std::string> shown;
  // Stays null until the first secret that must be shown; a masked list, or one without secrets,
  // needs no crypter.
  std::shared_ptr<const secrets::AesGcmCrypter> crypter;
  for (const auto& [key, entry] : ctx->settings.config()) {
    if (!entry.secret) {
      shown[key] = entry.value;
    } else if (!show_secrets) {
      shown[key] = kSecretMask;
    } else {
      if (crypter == nullptr) {
        Result<std::shared_ptr<const secrets::AesGcmCrypter>> made = ctx->Crypter();
        if (!made.ok()) return ReportError(made.error());
        crypter = *made;
      }
      Result<std::string> plain = crypter->Decrypt(entry.value);
      if (!plain.ok()) return ReportError(Errorf("the secret %q: %w", key, plain.error()));
      shown[key] = *plain;
    }
  }
  if (json) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : shown) {
      // The lookup with at() cannot miss, because the keys of shown were copied from this same
      // configuration. A masked secret still carries its true flag here.
      out[key] = {{"value", value}, {"secret", ctx->settings.config().at(key).secret}};
    }
    // By default dump throws on a string that is not valid UTF-8; the replace handler substitutes
    // such bytes instead.
    std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return kExitOk;
  }
  // Starts at the length of "KEY", so the unsigned subtraction width - 3 below cannot wrap. With a
  // longest key of 10, the header gets 9 spaces and a 4-character key gets 8, so both values start
  // at column 12.
  size_t width = 3;
  for (const auto& [key, value] : shown) width = std::max(width, key.size());
  std::cout << "KEY" << std::string(width - 3 + 2, ' ') << "VALUE\n";
  for (const auto& [key, value] : shown) {
    std::cout << key << std::string(width - key.size() + 2, ' ') << value << "\n";
  }
  return kExitOk;
}

Result<std::string> ReadValue(bool secret) {
  if (::isatty(STDIN_FILENO) != 1) {
    std::string value(std::istreambuf_iterator<char>(std::cin), {});
    // The order matters: "a\r\n" loses the line feed and then the carriage return, while "a\n\n"
    // keeps one line feed.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    if (!value.empty() && value.back() == '\r') value.pop_back();
    return value;
  }
  std::cerr << "value: " << std::flush;
  termios saved{};
  // True only if the terminal's settings were read, so what is restored later is never the zeroed
  // struct.
  const bool hide = secret && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (hide) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string value;
  // The outcome is kept rather than acted on at once, so that echo is restored before a failed
  // read returns.
  const bool read = static_cast<bool>(std::getline(std::cin, value));
  if (hide) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the line is ended here.
    std::cerr << "\n";
  }
  // End of input with nothing typed fails; a bare Enter succeeds with an empty value.
  if (!read) return NewError("no value given");
  return value;
}

int ConfigGet(const CommonFlags& common, const std::string& key) {
  Result<StackContext> ctx = OpenStack(common, /*must_exist=*/true);
  if (!ctx.ok()) return ReportError(ctx.error());
  Result<std::string> full = KeyOf(*ctx, key);
  if (!full.ok()) return ReportError(full.error());
  auto it = ctx->settings.config().find(*full);
  if (it == ctx->settings.config().end()) {
    return ReportError(Errorf("configuration key %q not found for stack %q", *full, ctx->stack));
  }
  std::string value = it->second.value;
  // Unlike the list, this prints a secret decrypted without being asked to show it.
  if (it->second.secret) {
    Result<std::shared_ptr<const secrets::AesGcmCrypter>> crypter = ctx->Crypter();
    if (!crypter.ok()) return ReportError(crypter.error());
    Result<std::string> plain = (*crypter)->Decrypt(value);
    if (!plain.ok()) return ReportError(Errorf("the secret %q: %w", *full, plain.error()));
    value = *plain;
  }
  std::cout << value << "\n";
  return kExitOk;
}

int ConfigSet(const CommonFlags& common, const std::string& key, const std::string& value,
              bool secret) {
  Result<StackContext> ctx = OpenStack(common, /*must_exist=*/true);
  if (!ctx.ok()) return ReportError(ctx.error());
  Result<std::string> full = KeyOf(*ctx, key);
  if (!full.ok()) return ReportError(full.error());
  project::ConfigValue entry{.value = value, .secret = secret};
  if (secret) {
    Result<std::shared_ptr<const secrets::AesGcmCrypter>> crypter = ctx->Crypter();
    if (!crypter.ok()) return ReportError(crypter.error());
    Result<std::string> sealed = (*crypter)->Encrypt(value);
    if (!sealed.ok()) return ReportError(sealed.error());
    // The ciphertext replaces the plain value before the entry reaches the settings, so Save has
    // no plain text of it to write.
    entry.value = std::move(*sealed);
  }
  ctx->settings.Set(*full, std::move(entry));
  if (Error err = ctx->settings.Save()) return ReportError(err);
  return kExitOk;
}

int ConfigRemove(const CommonFlags& common, const std::string& key) {
  Result<StackContext> ctx = OpenStack(common, /*must_exist=*/true);
  if (!ctx.ok()) return ReportError(ctx.error());
  Result<std::string> full = KeyOf(*ctx, key);
  if (!full.ok()) return ReportError(full.error());
  // A missing key is an error, and Save is then not reached.
  if (!ctx->settings.Remove(*full)) {
    return ReportError(Errorf("configuration key %q not found for stack %q", *full, ctx->stack));
  }
  if (Error err = ctx->settings.Save()) return ReportError(err);
  return kExitOk;
}

}  // namespace kestro::engine::cli

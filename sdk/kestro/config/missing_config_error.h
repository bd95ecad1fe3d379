// The failure of a required configuration value that is missing.
//
// `config::Require` does not return when the value is missing: it throws this exception, which
// ends the program body. The run driver catches it around the body and treats the error it
// carries as the error returned by the body (it is logged and the process exits with status 32).
//
// Example (the run driver):
//   Error err;
//   try {
//     err = body(ctx);
//   } catch (const kestro::config::MissingConfigError& missing) {
//     err = missing.error();
//   }
#ifndef KESTRO_KESTRO_CONFIG_MISSING_CONFIG_ERROR_H_
#define KESTRO_KESTRO_CONFIG_MISSING_CONFIG_ERROR_H_

#include <exception>
#include <string>
#include <utility>

#include "common/util/errors.h"

namespace kestro::config {

// What config::Require throws for a missing required value (see the top of this file).
class MissingConfigError final : public std::exception {
 public:
  // The failure of the key `key` with the error the body ends with.
  MissingConfigError(std::string key, Error error)
      : key_(std::move(key)), error_(std::move(error)) {}

  // The key as the caller passed it (before the project name is added).
  const std::string& key() const { return key_; }
  // The error the body ends with: "Missing required configuration variable '<key>'...".
  const Error& error() const { return error_; }
  // The error's message.
  const char* what() const noexcept override { return error_.Message().c_str(); }

 private:
  std::string key_;
  Error error_;
};

}  // namespace kestro::config

#endif  // KESTRO_KESTRO_CONFIG_MISSING_CONFIG_ERROR_H_

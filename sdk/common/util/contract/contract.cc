/*
 * Implements the fatal exit behind the contract checks and the logged discarding of errors.
 */
#include "common/util/contract/contract.h"

#include <cstdio>
#include <cstdlib>

#include "common/util/logging/logging.h"

namespace kestro::util::contract {

void Fail(std::string_view what, std::string_view message) {
  const std::string text = Sprintf("fatal: %v", Sprintf("%v: %v", what, message));
  // The text is passed as an argument, so a "%" in it is printed literally.
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

void IgnoreError(const Error& err) {
  if (err) logging::V(3).Infof("Explicitly ignoring and discarding error: %v", err);
}

}  // namespace kestro::util::contract

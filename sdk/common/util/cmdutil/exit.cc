#include "common/util/cmdutil/exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/util/cmdutil/diag.h"

namespace kestro::util::cmdutil {

void ExitError(std::string_view message) {
  // The diagnostic's message is a format: double every "%" so that the text prints as it is.
  std::string escaped;
  escaped.reserve(message.size());
  for (char c : message) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  Diag().Errorf(diag::Diag{.Message = std::move(escaped)});
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Other threads may still be running: end without running static destructors under them.
  std::_Exit(-1);
}

std::string ExitMessage(const Error& err) {
  const auto* combined = dynamic_cast<const CombinedError*>(err.detail());
  if (combined == nullptr) return err.Message();
  const auto members = combined->members();
  if (members.size() == 1) return members[0].Message();
  std::string message = Sprintf("%d errors occurred:", members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    message += Sprintf("\n    %d) %s", i + 1, members[i].Message());
  }
  return message;
}

void Exit(const Error& err) { ExitError(ExitMessage(err)); }

}  // namespace kestro::util::cmdutil

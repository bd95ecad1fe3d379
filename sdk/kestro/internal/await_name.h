// Awaiting the text of an ID or URN output from a task: the task form of awaitID and awaitURN,
// which suspends on the output's chain instead of blocking a thread.
#ifndef KESTRO_KESTRO_INTERNAL_AWAIT_NAME_H_
#define KESTRO_KESTRO_INTERNAL_AWAIT_NAME_H_

#include <memory>
#include <string>
#include <string_view>

#include "common/util/call_context.h"
#include "common/util/errors.h"
#include "kestro/internal/task.h"
#include "kestro/output.h"
#include "kestro_runtime_export.h"

namespace kestro::internal {

struct AwaitedName {
  std::string text;  // empty unless known
  bool known = false;
  bool secret = false;
  Error err;
};

// The text `o` settles to along its chain; the null output awaits as unknown with no error.
KESTRO_RUNTIME_EXPORT Task<AwaitedName> awaitName(const Output& o, CallContext ctx);

// What awaitName gives, read in place once the output's chain has settled.
struct SettledName {
  std::string_view text;  // empty unless known; valid while the output lives
  bool known = false;
  bool secret = false;
  const Error* err = nullptr;  // null unless the output failed
  // When the output has not settled: the state to wait for.
  std::shared_ptr<OutputState> pending;
};

// Fills `out` with what awaitName(`o`) gives and returns true when `o`'s chain has settled to a
// value that holds its text (an ID, a URN or a string); false while it is pending, or when the
// text would need a conversion (awaitName gives it then; `out.pending` is null).
KESTRO_RUNTIME_EXPORT bool peekSettledName(const Output& o, SettledName& out);

// The text of an awaited ID or URN value (empty when it holds nothing).
KESTRO_RUNTIME_EXPORT std::string nameText(const Value& v);

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_AWAIT_NAME_H_

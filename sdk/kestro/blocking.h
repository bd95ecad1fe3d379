// Blocking inside an applier.
//
// Appliers run on the runtime's worker threads, a small pool shared by every task of the
// program. An applier that waits synchronously (on another output, a future, a lock held by
// another task) takes a worker out of the pool for as long as it waits. The runtime's own
// blocking calls (awaiting an output with `awaitWithContext`, an `Invoke`) declare this, and the
// pool starts a worker in its place; at most `kMaxBlockedWorkers` workers block at once, and a
// wait beyond that (or when no thread can be started) fails with an error naming the cause
// instead of risking a stall. Code that blocks on its own primitives declares itself the same way:
//
//   auto out = name.ApplyT([&](const std::string& n) -> kestro::Result<std::string> {
//     kestro::BlockingScope blocking;
//     if (blocking.status()) return blocking.status();  // the pool cannot spare this thread
//     return lookup.get();                                // a std::future of the program's own
//   });
//
// Better still, do not block: derive outputs with ApplyT and join them with All.
#ifndef KESTRO_KESTRO_BLOCKING_H_
#define KESTRO_KESTRO_BLOCKING_H_

#include "common/util/errors.h"
#include "kestro/internal/executor.h"

namespace kestro {

// The most worker threads that may block at once.
inline constexpr int kMaxBlockedWorkers = internal::kMaxBlockedWorkers;

// Declares the current thread blocked for real while the scope lives. Off the runtime's workers
// it does nothing. `status()` is empty when the thread may block; otherwise it is the error
// naming why not (too many blocked workers, no thread to start in this one's place), and the
// caller must not block.
class BlockingScope {
 public:
  // Declares the current thread blocked until the scope ends (see status()).
  BlockingScope() = default;
  // A scope belongs to its thread and is not copied.
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

  // Empty when the thread may block; otherwise why it must not.
  const Error& status() const { return region_.status(); }

 private:
  internal::BlockingRegion region_;
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_BLOCKING_H_

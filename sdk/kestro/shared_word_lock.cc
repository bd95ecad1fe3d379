#include "kestro/shared_word_lock.h"

namespace kestro {

// Whoever goes to sleep first sets the waiters bit, so the release that frees the lock wakes
// every sleeper; the woken race for it again, and those that lose set the bit again before they
// sleep. A waiter that takes the lock keeps the bit as it found it.

// Takes the lock for a writer (`shared` false: nobody may hold it) or a reader (`shared` true:
// no writer may hold it), sleeping on the word while it cannot.
void SharedWordLock::AcquireSlow(uint32_t seen, bool shared) {
  const uint32_t blockers = shared ? kWriter : ~kWaiters;
  for (;;) {
    if ((seen & blockers) == 0) {
      const uint32_t taken = shared ? seen + 1 : seen | kWriter;
      if (word_.compare_exchange_weak(seen, taken, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return;
      }
      continue;
    }
    if ((seen & kWaiters) == 0 &&
        !word_.compare_exchange_weak(seen, seen | kWaiters, std::memory_order_relaxed,
                                     std::memory_order_relaxed)) {
      continue;
    }
    word_.wait(seen | kWaiters, std::memory_order_relaxed);
    seen = word_.load(std::memory_order_relaxed);
  }
}

void SharedWordLock::WakeAfterReaders() {
  // The lock is free but marked waited for. Clear the mark and wake the sleepers, unless someone
  // took the lock meanwhile: a reader that came in wakes them when it leaves, a writer when it
  // gives the lock up (it kept the mark).
  uint32_t expected = kWaiters;
  if (word_.compare_exchange_strong(expected, 0, std::memory_order_relaxed)) word_.notify_all();
}

}  // namespace kestro

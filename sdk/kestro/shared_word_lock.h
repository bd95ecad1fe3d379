// A reader-writer lock in one 32-bit word, for objects a program makes by the thousand.
//
// `std::shared_mutex` is 56 bytes; every resource object carries a lock, and most are taken only
// a handful of times, briefly, to copy a field. This lock has the same interface (it works with
// `std::unique_lock` and `std::shared_lock`) and the same policy as the default shared mutex:
// readers are admitted whenever no writer holds it, so a thread may take it shared while it
// already holds it shared. A waiter sleeps on the word (`std::atomic::wait`), and a release wakes
// sleepers only when one marked itself; the holders' sections are a few field copies.
//
//   SharedWordLock m;
//   { std::unique_lock lock(m); ... }  // exclusive
//   { std::shared_lock lock(m); ... }  // shared
#ifndef KESTRO_KESTRO_SHARED_WORD_LOCK_H_
#define KESTRO_KESTRO_SHARED_WORD_LOCK_H_

#include <atomic>
#include <cstdint>
#include <mutex>         // std::unique_lock, for the users of this lock
#include <shared_mutex>  // std::shared_lock

#include "kestro_runtime_export.h"

namespace kestro {

// A reader-writer lock of four bytes (see the top of this file). Not copyable or movable.
class KESTRO_RUNTIME_EXPORT SharedWordLock {
 public:
  // A free lock.
  SharedWordLock() = default;
  SharedWordLock(const SharedWordLock&) = delete;
  SharedWordLock& operator=(const SharedWordLock&) = delete;

  // Takes the lock exclusively, sleeping while anyone holds it.
  void lock() {
    uint32_t seen = 0;
    if (!word_.compare_exchange_strong(seen, kWriter, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      AcquireSlow(seen, false);
    }
  }
  // Takes the lock exclusively when nobody holds it; returns whether it did.
  bool try_lock() {
    uint32_t seen = word_.load(std::memory_order_relaxed);
    while ((seen & ~kWaiters) == 0) {
      if (word_.compare_exchange_weak(seen, seen | kWriter, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  // Gives up the exclusive hold. REQUIRES: the caller holds the lock exclusively.
  void unlock() {
    if ((word_.exchange(0, std::memory_order_release) & kWaiters) != 0) word_.notify_all();
  }

  // Takes the lock shared, sleeping while a writer holds it.
  void lock_shared() {
    uint32_t seen = word_.load(std::memory_order_relaxed);
    if ((seen & kWriter) != 0 ||
        !word_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      AcquireSlow(seen, true);
    }
  }
  // Takes the lock shared when no writer holds it; returns whether it did.
  bool try_lock_shared() {
    uint32_t seen = word_.load(std::memory_order_relaxed);
    while ((seen & kWriter) == 0) {
      if (word_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  // Gives up one shared hold. REQUIRES: the caller holds the lock shared.
  void unlock_shared() {
    // The last reader out wakes the writers that wait for the lock to be free.
    if (word_.fetch_sub(1, std::memory_order_release) == (kWaiters | 1)) WakeAfterReaders();
  }

 private:
  // The word: the count of readers in the low bits, the writer bit, and a bit set by whoever
  // goes to sleep, so that only a release that may have sleepers wakes anybody.
  static constexpr uint32_t kWriter = 1u << 31;
  static constexpr uint32_t kWaiters = 1u << 30;

  void AcquireSlow(uint32_t seen, bool shared);
  void WakeAfterReaders();

  std::atomic<uint32_t> word_{0};
};

}  // namespace kestro

#endif  // KESTRO_KESTRO_SHARED_WORD_LOCK_H_

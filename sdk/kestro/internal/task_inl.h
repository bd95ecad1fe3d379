// Implementation of RunSync; included by task.h only.
#ifndef KESTRO_KESTRO_INTERNAL_TASK_INL_H_
#define KESTRO_KESTRO_INTERNAL_TASK_INL_H_

#include <condition_variable>
#include <mutex>
#include <optional>
#include <type_traits>

namespace kestro::internal {
namespace task_internal {

// A one-shot latch the blocked caller of RunSync waits on.
struct Latch {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;

  // Notifies while still holding the mutex: the latch lives on RunSync's stack, and the waiter
  // cannot leave Wait until the mutex is released, so `cv` still exists at the notify.
  void Open() {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
  void Wait() {
    // Declared before the lock, so the region covers the whole wait and ends only after the mutex
    // is released.
    BlockingRegion blocking;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }
};

template <class T>
Task<void> RunAndSignal(Task<T> task, std::optional<T>* out, Latch* latch) {
  // The value is stored before the latch opens, so RunSync can dereference the optional without a
  // check.
  out->emplace(co_await std::move(task));
  latch->Open();
}

inline Task<void> RunAndSignal(Task<void> task, Latch* latch) {
  co_await std::move(task);
  latch->Open();
}

}  // namespace task_internal

template <class T>
T RunSync(Task<T> task) {
  task_internal::Latch latch;
  if constexpr (std::is_void_v<T>) {
    Spawn(task_internal::RunAndSignal(std::move(task), &latch));
    latch.Wait();
  } else {
    std::optional<T> out;
    Spawn(task_internal::RunAndSignal(std::move(task), &out, &latch));
    latch.Wait();
    return std::move(*out);
  }
}

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_TASK_INL_H_

#include "common/util/call_context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kestro {

// Shared cancellation state. Lock rule: `mu` is never held while a callback runs.
class CallContext::CancelState {
 public:
  bool cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

  // Returns 0 when already cancelled (the caller then runs the callback itself).
  uint64_t Add(std::function<void()> callback) {
    std::lock_guard lock(mu_);
    if (cancelled_) return 0;
    const uint64_t id = ++next_id_;
    callbacks_.emplace(id, std::move(callback));
    return id;
  }

  void Remove(uint64_t id) {
    std::unique_lock lock(mu_);
    if (callbacks_.erase(id) > 0) return;
    // The callback may be running right now on the cancelling thread: wait for it, unless this
    // is that thread (a callback dropping its own registration).
    if (running_id_ == id && running_thread_ != std::this_thread::get_id()) {
      done_.wait(lock, [&] { return running_id_ != id; });
    }
  }

  void Cancel() {
    std::unique_lock lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    running_thread_ = std::this_thread::get_id();
    while (!callbacks_.empty()) {
      auto node = callbacks_.extract(callbacks_.begin());
      running_id_ = node.key();
      lock.unlock();
      node.mapped()();
      lock.lock();
      running_id_ = 0;
      done_.notify_all();
    }
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable done_;
  bool cancelled_ = false;
  uint64_t next_id_ = 0;
  uint64_t running_id_ = 0;
  std::thread::id running_thread_;
  std::map<uint64_t, std::function<void()>> callbacks_;

 public:
  // The registration with the parent context, which lives as long as this state.
  Registration parent_link;
};

CallContext::Registration& CallContext::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    if (state_) state_->Remove(id_);
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CallContext::Registration::~Registration() {
  if (state_) state_->Remove(id_);
}

CallContext CallContext::Background() { return CallContext(nullptr, std::nullopt); }

std::pair<CallContext, std::function<void()>> CallContext::WithCancel(const CallContext& parent) {
  auto state = std::make_shared<CancelState>();
  if (parent.state_) {
    // The parent holds only a weak pointer, so it never keeps its children alive.
    std::weak_ptr<CancelState> weak = state;
    state->parent_link = parent.OnCancel([weak] {
      if (auto child = weak.lock()) child->Cancel();
    });
  }
  std::function<void()> cancel = [state] { state->Cancel(); };
  return {CallContext(std::move(state), parent.deadline_), std::move(cancel)};
}

CallContext CallContext::WithDeadline(Clock::time_point deadline) const {
  CallContext copy = *this;
  if (!copy.deadline_ || deadline < *copy.deadline_) copy.deadline_ = deadline;
  return copy;
}

bool CallContext::Cancelled() const { return state_ && state_->cancelled(); }

Error CallContext::Err() const {
  if (Cancelled()) return ContextCanceledError();
  if (deadline_ && Clock::now() >= *deadline_) return DeadlineExceededError();
  return Error();
}

CallContext::Registration CallContext::OnCancel(std::function<void()> callback) const {
  if (!state_) return Registration();
  const uint64_t id = state_->Add(callback);
  if (id == 0) {
    callback();
    return Registration();
  }
  return Registration(state_, id);
}

const Error& ContextCanceledError() {
  static const Error* err = new Error(NewError("context canceled"));
  return *err;
}

const Error& DeadlineExceededError() {
  static const Error* err = new Error(NewError("context deadline exceeded"));
  return *err;
}

}  // namespace kestro

#include "engine/state/state_writer.h"

#include "engine/state/snapshot.h"

namespace kestro::engine {

StateWriter::StateWriter(StateStorage& storage, std::string stack, Source source)
    : storage_(storage), stack_(std::move(stack)), source_(std::move(source)) {
  thread_ = std::thread([this] { Loop(); });
}

StateWriter::~StateWriter() {
  (void)Flush();
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

uint64_t StateWriter::Changed() {
  uint64_t gen;
  {
    std::lock_guard lock(mu_);
    gen = ++changed_;
  }
  cv_.notify_all();
  return gen;
}

void StateWriter::WhenDurable(uint64_t gen, Callback done) {
  Error err;
  {
    std::lock_guard lock(mu_);
    if (gen > durable_) {
      waiting_.emplace(gen, std::move(done));
      cv_.notify_all();
      return;
    }
    err = first_error_;
  }
  done(err);
}

Error StateWriter::Flush() {
  std::unique_lock lock(mu_);
  const uint64_t target = changed_;
  ++flushing_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return durable_ >= target && delivering_ == 0; });
  --flushing_;
  return first_error_;
}

void StateWriter::Loop() {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return stop_ || changed_ > durable_; });
    if (changed_ == durable_) return;  // stopping with nothing left to write
    // Changes nobody waits for are gathered for a while: each write of a large snapshot costs a
    // flush to disk, and the file system's work per flush is what bounds a run of deletes.
    cv_.wait_for(lock, kIdlePace, [&] { return stop_ || flushing_ > 0 || !waiting_.empty(); });
    const uint64_t gen = changed_;
    lock.unlock();
    const std::string text = AssembleSnapshot(source_());
    Error err = storage_.Write(stack_, text);
    lock.lock();
    durable_ = gen;
    if (err && !first_error_) first_error_ = err;
    std::vector<std::pair<uint64_t, Callback>> ready;
    const auto end = waiting_.upper_bound(gen);
    for (auto it = waiting_.begin(); it != end; ++it)
      ready.emplace_back(it->first, std::move(it->second));
    waiting_.erase(waiting_.begin(), end);
    ++delivering_;
    lock.unlock();
    for (auto& [g, done] : ready) done(err);
    ready.clear();
    lock.lock();
    --delivering_;
    cv_.notify_all();
  }
}

}  // namespace kestro::engine

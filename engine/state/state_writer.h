// Writes a stack's state in the background, always the latest snapshot.
//
// Every completed operation changes the in-memory snapshot and calls `Changed`, which returns
// the change's generation. One writer thread writes whole snapshots: when it wakes it takes the
// current generation, asks the snapshot source for the records, writes them atomically and
// reports every generation up to it as durable. Many changes made while one write is under way
// are covered by the next write, so the cost of writing stays near one write per write time
// instead of one per operation, and no change is ever skipped: a change is durable once
// `WhenDurable`'s callback for its generation has run (without error). A change nobody waits for
// is written within `kIdlePace` (or at the next Flush): the writer gathers such changes a little
// longer, because every write ends with a flush to disk.
//
// Thread rules: `Changed`, `WhenDurable` and `Flush` may be called from any thread; the snapshot
// source is called on the writer thread only, and must take its own lock. Callbacks run on the
// writer thread (or on the caller's, when the generation is already durable) and must not block.
#ifndef KESTRO_ENGINE_STATE_STATE_WRITER_H_
#define KESTRO_ENGINE_STATE_STATE_WRITER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/util/errors.h"
#include "engine/state/storage.h"
#include "kestro_engine_state_export.h"

namespace kestro::engine {

class KESTRO_ENGINE_STATE_EXPORT StateWriter {
 public:
  // How long a change that nobody waits for (no WhenDurable, no Flush) may wait for more
  // changes before it is written.
  static constexpr std::chrono::milliseconds kIdlePace{50};

  using Source = std::function<std::vector<std::shared_ptr<const std::string>>()>;
  using Callback = std::function<void(const Error&)>;

  // Writes the snapshot that `source` assembles to `stack` of `storage`.
  StateWriter(StateStorage& storage, std::string stack, Source source);
  // Flushes and stops the writer thread.
  ~StateWriter();
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  // Records that the snapshot changed; returns the change's generation.
  uint64_t Changed();
  // Runs `done` once a write covering generation `gen` has finished, with its error.
  void WhenDurable(uint64_t gen, Callback done);
  // Writes what has changed and waits for it and for the callbacks it made due; returns the first
  // write error so far.
  [[nodiscard]] Error Flush();

 private:
  void Loop();

  StateStorage& storage_;
  const std::string stack_;
  const Source source_;

  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t changed_ = 0;  // the latest generation
  uint64_t durable_ = 0;  // the latest generation written
  Error first_error_;
  bool stop_ = false;
  int flushing_ = 0;                           // callers waiting in Flush
  int delivering_ = 0;                         // 1 while the callbacks of a write run
  std::multimap<uint64_t, Callback> waiting_;  // by generation
  std::thread thread_;
};

}  // namespace kestro::engine

#endif  // KESTRO_ENGINE_STATE_STATE_WRITER_H_

// Arenas for the messages of one engine call: the request is built on it, the response parsed
// on it, and both go at once when the call's answer has been read.
#ifndef KESTRO_KESTRO_INTERNAL_CALL_ARENA_H_
#define KESTRO_KESTRO_INTERNAL_CALL_ARENA_H_

#include <google/protobuf/arena.h>

#include <atomic>
#include <cstddef>
#include <utility>

#include "kestro_runtime_export.h"

namespace kestro::internal {

// A protobuf arena whose first block shares one heap allocation with the arena object. Movable;
// the arena's address does not change when it moves.
class KESTRO_RUNTIME_EXPORT CallArena {
 public:
  // No arena.
  CallArena() = default;
  // An arena with room for `first_block` bytes in its first block. Any other thread that
  // allocates on it starts a block of `next_block` bytes of its own (protobuf's arenas keep one
  // chain of blocks per thread), and further blocks grow from there.
  CallArena(size_t first_block, size_t next_block);
  CallArena(CallArena&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CallArena& operator=(CallArena&& other) noexcept;
  CallArena(const CallArena&) = delete;
  CallArena& operator=(const CallArena&) = delete;
  // Frees everything allocated on the arena.
  ~CallArena();

  // The arena; null for no arena.
  google::protobuf::Arena* get() const { return static_cast<google::protobuf::Arena*>(block_); }
  // Whether there is an arena.
  explicit operator bool() const { return block_ != nullptr; }

 private:
  void* block_ = nullptr;  // the Arena object, followed by its first block
};

// Sizes the arenas of one kind of call from what the recent calls used, so that a call takes
// its memory in about one allocation on the thread that builds the request and one on the
// thread that parses the response. Safe to use from any thread.
class KESTRO_RUNTIME_EXPORT CallArenaSizer {
 public:
  // An arena sized for a call like the recent ones.
  CallArena New() const;
  // Records what a call used: `before` bytes when its request was built (all on the building
  // thread) and `total` bytes once its response had been parsed.
  void Record(size_t before, size_t total);

  // The bounds of the sizes: a call larger than kMaxBlock takes more blocks rather than making
  // every later call hold that much.
  static constexpr size_t kMinBlock = 256;
  static constexpr size_t kMaxBlock = 64 * 1024;

 private:
  // Recent peaks that decay by 1/16 per smaller call.
  std::atomic<size_t> first_{2048};
  std::atomic<size_t> next_{1024};
};

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_CALL_ARENA_H_

#include "kestro/internal/call_arena.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace kestro::internal {

namespace {

static_assert(alignof(google::protobuf::Arena) <= alignof(std::max_align_t),
              "the arena object goes at the start of a plain allocation");

// The arena object's room at the start of the allocation, keeping the first block aligned as
// protobuf wants its blocks.
constexpr size_t kArenaRoom = (sizeof(google::protobuf::Arena) + alignof(std::max_align_t) - 1) /
                              alignof(std::max_align_t) * alignof(std::max_align_t);

size_t Clamp(size_t n) {
  return std::clamp(n, CallArenaSizer::kMinBlock, CallArenaSizer::kMaxBlock);
}

// `peak` raised to `used`, or decayed towards it by a sixteenth.
void Track(std::atomic<size_t>& peak, size_t used) {
  used = Clamp(used);
  size_t old = peak.load(std::memory_order_relaxed);
  const size_t next = used >= old ? used : old - std::min(old - used, old / 16);
  if (next != old) peak.compare_exchange_strong(old, next, std::memory_order_relaxed);
}

}  // namespace

CallArena::CallArena(size_t first_block, size_t next_block) {
  first_block = Clamp(first_block);
  char* block = static_cast<char*>(::operator new(kArenaRoom + first_block));
  google::protobuf::ArenaOptions options;
  options.initial_block = block + kArenaRoom;
  options.initial_block_size = first_block;
  options.start_block_size = Clamp(next_block);
  options.max_block_size = std::max<size_t>(options.start_block_size, 1 << 20);
  block_ = new (block) google::protobuf::Arena(options);
}

CallArena& CallArena::operator=(CallArena&& other) noexcept {
  if (this != &other) {
    CallArena gone(std::move(*this));
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

CallArena::~CallArena() {
  if (block_ == nullptr) return;
  get()->~Arena();  // frees the blocks it took itself; the first one is ours
  ::operator delete(block_);
}

CallArena CallArenaSizer::New() const {
  return CallArena(first_.load(std::memory_order_relaxed), next_.load(std::memory_order_relaxed));
}

void CallArenaSizer::Record(size_t before, size_t total) {
  // The first block is sized for the whole call: the client places its own state for the call
  // on the building thread too, after `before` was measured.
  Track(first_, total);
  Track(next_, total - std::min(before, total));
}

}  // namespace kestro::internal

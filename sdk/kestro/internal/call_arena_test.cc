#include "kestro/internal/call_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kestro::internal {
namespace {

// A call like the recent ones fits in its arena's first block; one huge call does not make every
// later call hold that much, and smaller calls bring the size back down.
TEST(CallArenaTest, TheFirstBlockFollowsTheRecentCallsWithinBounds) {
  CallArenaSizer sizer;
  sizer.Record(0, 10 * 1024);
  {
    CallArena arena = sizer.New();
    const uint64_t first = arena.get()->SpaceAllocated();
    EXPECT_GE(first, 10u * 1024);
    google::protobuf::Arena::CreateArray<char>(arena.get(), 9 * 1024);
    EXPECT_EQ(arena.get()->SpaceAllocated(), first);
  }
  sizer.Record(0, 100 << 20);
  EXPECT_LE(sizer.New().get()->SpaceAllocated(), CallArenaSizer::kMaxBlock);
  for (int i = 0; i < 200; ++i) sizer.Record(0, 100);
  EXPECT_LE(sizer.New().get()->SpaceAllocated(), 2 * CallArenaSizer::kMinBlock);
}

// What was allocated goes with the arena, wherever the arena moved; the arena's address stays.
TEST(CallArenaTest, MovingKeepsTheArena) {
  CallArena arena(512, 512);
  google::protobuf::Arena* at = arena.get();
  auto* text = google::protobuf::Arena::Create<std::string>(at, 200, 'x');  // its buffer: the heap
  CallArena moved = std::move(arena);
  EXPECT_FALSE(arena);
  EXPECT_EQ(moved.get(), at);
  CallArena other(256, 256);
  other = std::move(moved);  // frees `other`'s arena
  EXPECT_EQ(other.get(), at);
  EXPECT_EQ(*text, std::string(200, 'x'));
}

}  // namespace
}  // namespace kestro::internal

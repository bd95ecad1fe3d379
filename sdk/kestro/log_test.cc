/*
 * Checks the engine log from both ends: most tests send through a local connection to a fake
 * engine service and read back what its recorder received, while one uses an engine that holds its
 * answers until told to release them. The fixture joins the fake service, a work group and the log
 * under test, so a test can compare the returned error, the recorded request and the group's
 * counter. A counter of zero after a call shows that the message no longer holds up the final
 * wait, whether it succeeded or failed.
 */
#include "kestro/internal/log_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "kestro/resource_state.h"
#include "kestro/testing/held_engine.h"
#include "proto/connection.h"
#include "proto/grpc_clients.h"
#include "proto/rpc_error.h"
#include "proto/testing/fake_services.h"

namespace kestro {
namespace {

using kestrorpc::testing::FakeServices;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A log over a fake engine served on 127.0.0.1, with its own work group.
struct WireLog {
  explicit WireLog(kestrorpc::testing::Handlers handlers = {})
      : server(std::move(handlers)),
        join(std::make_shared<workGroup>()),
        log(kestrorpc::NewEngineClient(*kestrorpc::OpenConnection(server.address())),
            CallContext::Background(), join) {}

  kestrorpc::LogRequest Last() { return server.recorder().Last<kestrorpc::LogRequest>("Log"); }
  int Count() { return server.recorder().Count("Log"); }

  // The order of these members matters: the initializer of `log` reads the server's address and
  // copies `join`, so both must be built first. Destruction runs the other way, so the log goes
  // before the server it talks to.
  FakeServices server;
  std::shared_ptr<workGroup> join;
  logState log;
};

// A resource whose URN output is settled as given.
std::shared_ptr<ResourceState> WithURN(std::optional<std::string> urn, Error err = Error()) {
  // Passing a URN gives an output that resolves to it; passing nullopt with an error imitates a
  // resource whose registration failed.
  auto r = std::make_shared<ResourceState>();
  r->urn_ = newOutput<URNOutput>(nullptr, {});
  r->urn_.getState()->fulfill(urn ? Value::Of(URN(*urn)) : Value(), urn.has_value() || err, false,
                              {}, std::move(err));
  return r;
}

TEST(LogTest, EachSeveritySendsItsLevelAndTheTextUnchanged) {
  WireLog wire;
  using Op = std::function<Error(Log&, std::string_view)>;
  const std::pair<Op, kestrorpc::LogSeverity> cases[] = {
      {[](Log& l, std::string_view m) { return l.Debug(m, {}); }, kestrorpc::DEBUG},
      {[](Log& l, std::string_view m) { return l.Info(m, {}); }, kestrorpc::INFO},
      {[](Log& l, std::string_view m) { return l.Warn(m, {}); }, kestrorpc::WARNING},
      {[](Log& l, std::string_view m) { return l.Error(m, {}); }, kestrorpc::ERROR},
  };
  for (const auto& [op, severity] : cases) {
    ASSERT_TRUE(op(wire.log, "text").ok());
    const kestrorpc::LogRequest sent = wire.Last();
    EXPECT_EQ(sent.severity(), severity);
    EXPECT_EQ(sent.message(), "text");
    EXPECT_EQ(sent.urn(), "");
    EXPECT_EQ(sent.streamid(), 0);
    EXPECT_FALSE(sent.ephemeral());
  }
  // Protobuf sends an enum as its number, so the number itself is pinned here and not just the
  // name.
  EXPECT_EQ(static_cast<int>(kestrorpc::WARNING), 2);
  EXPECT_EQ(wire.Count(), 4);
}

TEST(LogTest, StreamAndEphemeralAreCarried) {
  WireLog wire;
  // A negative stream and a trailing newline are used because a change to either, such as clamping
  // or trimming, would show up.
  ASSERT_TRUE(wire.log.Info("progress\n", {.StreamID = -7, .Ephemeral = true}).ok());
  const kestrorpc::LogRequest sent = wire.Last();
  EXPECT_EQ(sent.message(), "progress\n");
  EXPECT_EQ(sent.streamid(), -7);
  EXPECT_TRUE(sent.ephemeral());
}

TEST(LogTest, InvalidUTF8IsRepairedBeforeSending) {
  WireLog wire;
  // The letter b is a separate string because a hex escape takes in all hex digits that follow it,
  // so `\xFEb` would be read as one escape.
  ASSERT_TRUE(wire.log.Warn("a\xFF\xFE" + std::string("b"), {}).ok());
  EXPECT_EQ(wire.Last().message(), "a" + kReplacement + "b");
}

TEST(LogTest, ToValidUTF8ReplacesEachInvalidRunByOneCharacter) {
  // A run may be several bytes long and still give one replacement: C0 AF and ED A0 80 each become
  // a single EF BF BD. The NUL case passes the length 8 (3 + 1 + 4) explicitly, since building
  // from the bare literal would stop at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // A replacement character of the text's own is valid and kept as it is.
      {"\xEF\xBF\xBD\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xFF\xFE\xFD" + std::string("b"), "a" + kReplacement + "b"},
      // Two runs separated by a valid letter stay two.
      {"\xFF" + std::string("a") + "\xFE", kReplacement + "a" + kReplacement},
      // A truncated sequence at the end, an overlong form, a surrogate.
      {"ok\xE2\x82", "ok\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD"},
      {"\xED\xA0\x80x", "\xEF\xBF\xBDx"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(toValidUTF8(in), want);
}

TEST(LogTest, TheEnginesErrorIsReturned) {
  WireLog wire({.log = [](const kestrorpc::LogRequest&, google::protobuf::Empty*) {
    return std::optional<grpc::Status>(grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone"));
  }});
  Error err = wire.log.Error("x", {});
  EXPECT_EQ(err.Message(), "rpc error: code = Unavailable desc = gone");
  // The typed RPC error must stay reachable through the returned error, so that callers can
  // inspect more than its text.
  EXPECT_NE(err.As<kestrorpc::RpcError>(), nullptr);
  EXPECT_EQ(wire.join->counter(), 0);
}

TEST(LogTest, WithoutAnEngineAMessageFails) {
  auto join = std::make_shared<workGroup>();
  logState log(nullptr, CallContext::Background(), join);
  EXPECT_EQ(log.Info("x", {}).Message(), "no engine to log to");
  EXPECT_EQ(join->counter(), 0);
}

// A message counts in the work group until the engine has answered it, whatever the answer.
TEST(LogTest, AMessageOnItsWayIsCountedInTheWorkGroup) {
  for (const Error& answer : {Error(), NewError("refused")}) {
    auto engine = std::make_shared<test_engine::HeldEngine>();
    auto join = std::make_shared<workGroup>();
    logState log(engine, CallContext::Background(), join);
    Error result;
    // The call blocks until the engine answers, so it needs a thread of its own; otherwise the
    // answer below could not be given.
    std::thread sender([&] { result = log.Warn("held", {}); });
    // Without this wait the counter could be read before the message had reached the engine.
    engine->WaitForHeld(1);
    EXPECT_EQ(join->counter(), 1);
    engine->AnswerAll(answer);
    // Joining first also makes it valid to read `result`, which the sender thread writes.
    sender.join();
    EXPECT_EQ(join->counter(), 0);
    EXPECT_EQ(result.Message(), answer.Message());
  }
}

TEST(LogTest, AMessageAboutAResourceCarriesItsURN) {
  WireLog wire;
  auto bucket = WithURN("urn:kestro:dev::proj::aws:s3/bucket:Bucket::b");
  ASSERT_TRUE(wire.log.Info("about the bucket", {.Resource = bucket}).ok());
  EXPECT_EQ(wire.Last().urn(), "urn:kestro:dev::proj::aws:s3/bucket:Bucket::b");
}

TEST(LogTest, AResourceWhoseURNFailsSendsNothing) {
  WireLog wire;
  const Error failed = NewError("registration failed");
  Error err = wire.log.Warn("about it", {.Resource = WithURN(std::nullopt, failed)});
  EXPECT_TRUE(err.Is(failed));
  // The URN is awaited before sending, so its failure means that no request reaches the engine.
  EXPECT_EQ(wire.Count(), 0);
  EXPECT_EQ(wire.join->counter(), 0);
}

TEST(LogTest, ManyThreadsLogAtOnce) {
  WireLog wire;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&wire] {
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(wire.log.Info("concurrent", {}).ok());
    });
  }
  for (std::thread& t : threads) t.join();
  // 8 threads times 20 messages, so a lost or doubled call changes the total.
  EXPECT_EQ(wire.Count(), 160);
  EXPECT_EQ(wire.join->counter(), 0);
}

}  // namespace
}  // namespace kestro

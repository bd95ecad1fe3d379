/*
 * Pins down error values by their observable results: message texts, reachability of wrapped
 * errors, and the exact layout of combined ones. Reachability goes by identity, so the tests keep
 * each inner error in a variable and look for that same value later. CodedError plays a detail
 * class with data of its own, found again through As.
 */
#include "common/util/errors.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

TEST(ErrorTest, EmptyMeansSuccess) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.Message(), "");
  EXPECT_TRUE(ok.Unwrap().empty());
  // Wrapping success must not turn it into an error.
  EXPECT_TRUE(Wrap(ok, "context").ok());
}

TEST(ErrorTest, WrappingKeepsTheInnerErrorReachable) {
  const Error inner = NewError("connection refused");
  const Error outer = Errorf("connecting to engine over RPC: %w", inner);
  EXPECT_EQ(outer.Message(), "connecting to engine over RPC: connection refused");
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_FALSE(inner.Is(outer));
  EXPECT_FALSE(outer.Is(NewError("connection refused")));  // identity, not text

  const Error twice = Wrap(outer, "run");
  EXPECT_EQ(twice.Message(), "run: connecting to engine over RPC: connection refused");
  EXPECT_TRUE(twice.Is(inner));

  // %v prints the message but wraps nothing.
  EXPECT_FALSE(Errorf("lost: %v", inner).Is(inner));
  // Every %w operand is kept.
  const Error other = NewError("other");
  const Error both = Errorf("%w; %w", inner, other);
  EXPECT_TRUE(both.Is(inner));
  EXPECT_TRUE(both.Is(other));
}

class CodedError : public ErrorDetail {
 public:
  CodedError(int code) : ErrorDetail(Sprintf("code %d", code)), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

TEST(ErrorTest, AsFindsTheDetailThroughWrapsAndCombinations) {
  const Error coded = Error::Make<CodedError>(14);
  // The coded error lies two levels down: the combined error holds the "call" error, which wraps
  // it.
  const Error combined = AppendErrors(NewError("first"), {Errorf("call: %w", coded)});
  const CodedError* found = combined.As<CodedError>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code(), 14);
  // A present error without such a detail and an empty error both give null.
  EXPECT_EQ(NewError("plain").As<CodedError>(), nullptr);
  EXPECT_EQ(Error().As<CodedError>(), nullptr);
}

TEST(ErrorTest, CombinedErrorTexts) {
  const Error a = NewError("a failed");
  const Error b = NewError("b failed");
  const Error c = NewError("c failed");

  // One member still gives a combined error, with the singular text.
  EXPECT_EQ(AppendErrors(Error(), {a}).Message(), "1 error occurred:\n\t* a failed\n\n");
  const Error two = AppendErrors(a, {b});
  EXPECT_EQ(two.Message(), "2 errors occurred:\n\t* a failed\n\t* b failed\n\n");
  EXPECT_TRUE(two.Is(a));
  EXPECT_TRUE(two.Is(b));

  // A combined error's members are added one by one, at either end; empty errors are skipped.
  const Error flat = AppendErrors(two, {Error(), AppendErrors(c, {a})});
  // The first operand gives a and b, the empty error nothing, and the inner combination c and a: 2
  // + 0 + 2 = 4, with the repeated a kept.
  EXPECT_EQ(flat.Message(),
            "4 errors occurred:\n\t* a failed\n\t* b failed\n\t* c failed\n\t* a failed\n\n");
  ASSERT_NE(flat.As<CombinedError>(), nullptr);
  EXPECT_EQ(flat.As<CombinedError>()->members().size(), 4u);

  EXPECT_TRUE(AppendErrors(Error(), {Error(), Error()}).ok());
}

}  // namespace
}  // namespace kestro

/*
 * Checks that reading an output in a test reports its value, known and secret flags and error
 * faithfully. Outputs are fulfilled by hand before they are awaited, so the blocking calls return
 * at once. The cases cover typed outputs, plain inputs, lists with outputs inside, and conversion
 * to a requested type.
 */
#include "kestro/mocks/await_value.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestro/families.h"
#include "kestro/lift.h"

namespace kestro::testing {
namespace {

// An output settled with `value` and the given flags, outside any work group.
template <class O>
O Settled(Value value, bool known, bool secret, Error err = Error()) {
  O out = newOutput<O>(nullptr, {});
  out.getState()->fulfill(std::move(value), known, secret, {}, std::move(err));
  return out;
}

TEST(AwaitValueTest, CarriesTheValueFlagsAndError) {
  const Value arn = Value::Of(std::string("arn:1"));
  struct Case {
    const char* name;
    StringOutput output;
    std::string value;
    bool known, secret;
    std::string error;
  };
  // The rejected case keeps known true because the flags are copied before the error is looked at,
  // while the value stays an empty string. A null output has no state to await and reads as
  // unknown without an error.
  const Case cases[] = {
      {"known", Settled<StringOutput>(arn, true, false), "arn:1", true, false, ""},
      {"secret", Settled<StringOutput>(arn, true, true), "arn:1", true, true, ""},
      {"unknown", Settled<StringOutput>(Value(), false, false), "", false, false, ""},
      {"rejected", Settled<StringOutput>(Value(), true, false, NewError("boom")), "", true, false,
       "boom"},
      {"null output", StringOutput(), "", false, false, ""},
  };
  for (const Case& c : cases) {
    AwaitedValue<std::string> got = AwaitValue(c.output);
    EXPECT_EQ(got.value, c.value) << c.name;
    EXPECT_EQ(got.known, c.known) << c.name;
    EXPECT_EQ(got.secret, c.secret) << c.name;
    EXPECT_EQ(got.error.Message(), c.error) << c.name;
  }
}

TEST(AwaitValueTest, ReadsPlainInputsAndListsOfOutputs) {
  EXPECT_EQ(AwaitValue<std::string>(String("plain")).value, "plain");
  EXPECT_TRUE(AwaitValue<std::string>(String("plain")).known);

  // A list of inputs with a secret output inside is lifted as a whole.
  const StringOutput secret = Settled<StringOutput>(Value::Of(std::string("s")), true, true);
  // All gives one output holding a list, which is then coerced to a vector of strings. One secret
  // element makes the whole result secret.
  AwaitedValue<std::vector<std::string>> both =
      AwaitValue<std::vector<std::string>>(All({String("a"), secret}));
  ASSERT_TRUE(both.error.ok()) << both.error.Message();
  EXPECT_EQ(both.value, (std::vector<std::string>{"a", "s"}));
  EXPECT_TRUE(both.secret);
}

TEST(AwaitValueTest, ConvertsBetweenNamedAndPlainFormsOnly) {
  const IDOutput id = Settled<IDOutput>(Value::Of(ID("i-1")), true, false);
  // Without a template argument, T is the output's element type, ID; naming std::string asks for
  // the plain form instead.
  EXPECT_EQ(AwaitValue(id).value, ID("i-1"));
  EXPECT_EQ(AwaitValue<std::string>(id).value, "i-1");

  // A value of another kind is an error, not a default value read as a success.
  AwaitedValue<std::vector<std::string>> wrong = AwaitValue<std::vector<std::string>>(id);
  EXPECT_FALSE(wrong.error.ok());
  // The output itself settled well, so known stays true; only the conversion failed.
  EXPECT_TRUE(wrong.known);
}

}  // namespace
}  // namespace kestro::testing

/*
 * Checks both conversions: convert on scalars, including its contract failure, and
 * coerceTypeConversion on lists and maps of any-holders. The failing cases compare the whole
 * message, so they pin the order of the path prefixes as well as the type names.
 */
#include "kestro/convert.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "common/types/testing/label.h"

namespace kestro {
namespace {

using test_types::Label;

TEST(ConvertTest, NamedAndNumericForms) {
  Value l = convert(Value::Of(std::string("x")), TypeOf<Label>());
  EXPECT_EQ(std::string_view(*l.As<Label>()), "x");
  EXPECT_EQ(*convert(l, TypeOf<std::string>()).As<std::string>(), "x");
  EXPECT_EQ(*convert(Value::Of(3), TypeOf<double>()).As<double>(), 3.0);
  EXPECT_EQ(*convert(Value::Of(uint64_t{7}), TypeOf<int64_t>()).As<int64_t>(), 7);
}

TEST(ConvertDeathTest, InconvertibleValuesAreContractFailures) {
  // Both kinds are scalar here, so it is the ConvertibleTo part of the contract that refuses the
  // pair.
  EXPECT_DEATH((void)convert(Value::Of(3), TypeOf<std::string>()),
               "cannot convert output value of type int32 to string");
}

TEST(CoerceTest, ListsAndMapsAreRebuiltElementByElement) {
  const std::vector<Any> list{Any(1.0), Any(2.5)};
  Result<Value> ok = coerceTypeConversion(Value::Of(list), TypeOf<std::vector<double>>());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok->As<std::vector<double>>(), (std::vector<double>{1.0, 2.5}));

  // Element 0 coerces and element 1 does not, so the error carries index 1 and no partial list is
  // returned.
  const std::vector<Any> mixed{Any(1.0), Any(std::string("x"))};
  Result<Value> bad = coerceTypeConversion(Value::Of(mixed), TypeOf<std::vector<double>>());
  EXPECT_EQ(bad.error().Message(), "[1]: expected value of type float64, not string");

  // The failure starts at the bool, gains [2] in the list call, then ["k"] in front of it in the
  // map call.
  const std::map<std::string, Any> nested{
      {"k", Any(std::vector<Any>{Any(1.0), Any(2.0), Any(true)})}};
  Result<Value> deep =
      coerceTypeConversion(Value::Of(nested), TypeOf<std::map<std::string, std::vector<double>>>());
  EXPECT_EQ(deep.error().Message(), "[\"k\"]: [2]: expected value of type float64, not bool");

  // Into an any-holder everything is accepted as it is.
  Result<Value> held = coerceTypeConversion(Value::Of(std::string("s")), AnyType());
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(*held->As<Any>()->value().As<std::string>(), "s");
}

}  // namespace
}  // namespace kestro

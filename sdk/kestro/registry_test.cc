/*
 * Tests registration, lookup and the checks that end the process, using a small family of
 * temperature types made for this purpose. Registrations last as long as the process and cannot be
 * undone, so conflicting or invalid ones are made inside `EXPECT_DEATH`, whose statement runs in a
 * child process and leaves the maps of the test process unchanged.
 */
#include "kestro/registry.h"

#include <gtest/gtest.h>

namespace kestro {
namespace {

// Distinct element types per test, so registrations from one test do not meet another's.
struct Celsius {
  double degrees = 0;
  static TypeDecl KestroDescribe() { return RecordDecl<Celsius>("test.Celsius"); }
};
class CelsiusOutput : public OutputOf<CelsiusOutput, Celsius> {
 public:
  using OutputOf::OutputOf;
  static TypeDecl KestroDescribe() { return OutputDecl<CelsiusOutput>("test.CelsiusOutput"); }
};
// Shares the element type `Celsius` with `CelsiusOutput`, so registering both is a conflict.
class OtherCelsiusOutput : public OutputOf<OtherCelsiusOutput, Celsius> {
 public:
  using OutputOf::OutputOf;
  static TypeDecl KestroDescribe() {
    return OutputDecl<OtherCelsiusOutput>("test.OtherCelsiusOutput");
  }
};

// An input interface and a concrete type implementing it.
struct CelsiusInput {
  static TypeDecl KestroDescribe() {
    return TypeDecl(Kind::kAny, "test.CelsiusInput").Interface().Implements(&InputInterface);
  }
};
// An interface that does not extend Input, so it passes the first check of an input registration
// and fails the second.
struct NotAnInput {
  static TypeDecl KestroDescribe() { return TypeDecl(Kind::kAny, "test.NotAnInput").Interface(); }
};
// Implements both `CelsiusInput` and Input but is not an interface itself, so it serves as a valid
// concrete type and as an invalid interface.
struct PlainCelsius : InputValue {
  static TypeDecl KestroDescribe() {
    return RecordDecl<PlainCelsius>("test.PlainCelsius")
        .Implements(&TypeOf<CelsiusInput>)
        .Implements(&InputInterface)
        .ElementType(&TypeOf<Celsius>);
  }
};

TEST(RegistryTest, LooksUpWhatWasRegistered) {
  EXPECT_EQ(OutputTypeFor(TypeOf<Celsius>()), nullptr);
  RegisterOutputType<CelsiusOutput>();
  EXPECT_EQ(OutputTypeFor(TypeOf<Celsius>()), TypeOf<CelsiusOutput>());

  EXPECT_EQ(ConcreteTypeFor(TypeOf<CelsiusInput>()), nullptr);
  RegisterInputType<CelsiusInput, PlainCelsius>();
  EXPECT_EQ(ConcreteTypeFor(TypeOf<CelsiusInput>()), TypeOf<PlainCelsius>());

  bool listed = false;
  // Searches the list instead of expecting a position, since the value families are registered
  // earlier and come before this entry.
  for (const auto& [element, output] : RegisteredOutputTypes()) {
    listed |= element == TypeOf<Celsius>() && output == TypeOf<CelsiusOutput>();
  }
  EXPECT_TRUE(listed);
}

TEST(RegistryDeathTest, RegistrationChecks) {
  // Whichever registration comes second dies, whether or not another test registered first.
  EXPECT_DEATH(
      {
        RegisterOutputType<CelsiusOutput>();
        RegisterOutputType<OtherCelsiusOutput>();
      },
      "an output type for test.Celsius is already registered: test.CelsiusOutput");
  EXPECT_DEATH(RegisterInputType(TypeOf<PlainCelsius>(), TypeOf<PlainCelsius>()),
               "expected test.PlainCelsius to be an interface");
  EXPECT_DEATH(RegisterInputType(TypeOf<NotAnInput>(), TypeOf<PlainCelsius>()),
               "expected test.NotAnInput to implement kestro.Input");
  // The interface is valid here, so the call gets as far as the last type check, which `Celsius`
  // fails because it does not implement `CelsiusInput`.
  EXPECT_DEATH(RegisterInputType(TypeOf<CelsiusInput>(), TypeOf<Celsius>()),
               "expected test.Celsius to implement interface test.CelsiusInput");
}

TEST(RegistryDeathTest, NewOutputRequiresAnOutputType) {
  // `Celsius` is the element type, not the output type that carries it, so it is refused.
  EXPECT_DEATH((void)newOutput(nullptr, TypeOf<Celsius>(), {}),
               "A precondition has failed for type: type test.Celsius does not implement Output");
  Value v = newOutput(nullptr, TypeOf<CelsiusOutput>(), {});
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(v.As<CelsiusOutput>(), nullptr);
  EXPECT_EQ(v.As<CelsiusOutput>()->ElementType(), TypeOf<Celsius>());
}

}  // namespace
}  // namespace kestro

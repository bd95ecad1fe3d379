/*
 * Checks how failures are gathered into one mapping error: the text, the order and the lookups
 * through Is and As. A death test covers a base that is not a mapping error.
 */
#include "common/util/mapper/errors.h"

#include <gtest/gtest.h>

#include "common/types/value.h"

namespace kestro::util::mapper {
namespace {

TEST(MappingErrorTest, ListsFieldFailuresByFieldAndOthersByMessage) {
  const Error missing = Error::Make<MissingError>(TypeOf<std::string>(), "name");
  const Error other = NewError("boom");
  const Error err = Error::Make<MappingError>(std::vector<Error>{missing, other});
  EXPECT_EQ(err.Message(),
            "2 failures decoding:\n\tname: Missing required field 'name' on 'string'\n\tboom");
  const MappingError* m = err.As<MappingError>();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->Failures().size(), 2u);
  EXPECT_TRUE(err.Is(missing));
  EXPECT_TRUE(err.Is(other));
  // The mapping error is no FieldError itself, so As finds the wrapped missing-field error.
  const FieldError* f = err.As<FieldError>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Field(), "name");
  EXPECT_EQ(f->Reason(), "Missing required field 'name' on 'string'");
  EXPECT_EQ(f->Error(), f->Reason());
}

TEST(MappingErrorTest, AddFailureKeepsTheOrder) {
  // Error() means success here, so the first call starts a list of one.
  Error err = AddFailure(Error(), NewError("first"));
  err = AddFailure(err, NewError("second"));
  EXPECT_EQ(err.Message(), "2 failures decoding:\n\tfirst\n\tsecond");
  EXPECT_EQ(err.As<MappingError>()->Failures().size(), 2u);
}

TEST(MappingErrorDeathTest, AddFailureNeedsAMappingError) {
  // The base is present but holds no MappingError, so the check on it ends the process.
  EXPECT_DEATH((void)AddFailure(NewError("x"), NewError("y")), "must be a mapping error");
}

}  // namespace
}  // namespace kestro::util::mapper

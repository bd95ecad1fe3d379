// Test-only: does not compile, because it drops an Error (the test expects the compiler to say
// so). Everything else in it is valid.
#include "common/util/errors.h"

namespace {

kestro::Error Fails() { return kestro::NewError("dropped"); }

void DropsTheError() { Fails(); }

}  // namespace

int main() {
  DropsTheError();
  return 0;
}

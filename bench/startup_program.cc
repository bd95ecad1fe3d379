// The program side of scale_bench's start-up case: a deployment program with an empty body,
// linked like any program against the runtime.
#include "kestro/run.h"

int main() {
  kestro::Run([](kestro::Context&) { return kestro::Error(); });
  return 0;
}

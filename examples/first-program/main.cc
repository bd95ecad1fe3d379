// The deployment program: the engine launches it with the run's settings in the environment.
#include "kestro/run.h"
#include "queue.h"

int main() {
  kestro::Run(first_program::Body);
  return 0;
}

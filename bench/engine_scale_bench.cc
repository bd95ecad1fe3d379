// The local engine at scale: a program declaring N buckets (default 10,000) goes through `up`,
// a second `up` with nothing changed, and `destroy`. Prints, per phase, the wall time, the
// engine's peak RSS so far and the program's peak RSS, and the state file's size per resource.
//
//   build/default/bin/engine_scale_bench [count] [parallel]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/deploy/deployment.h"
#include "engine/testing/test_crypter.h"

namespace {

namespace fs = std::filesystem;
using kestro::engine::Command;

// Tallies the events of one deployment. Each phase constructs its own sink, so the printed count
// covers that phase alone.
class CountingSink final : public kestro::engine::EventSink {
 public:
  void OnEvent(const kestro::engine::Event&) override { ++events; }
  long events = 0;
};

// On Linux ru_maxrss is a high-water mark in kilobytes that never falls, so a later phase's figure
// includes earlier peaks. RUSAGE_CHILDREN gives the largest child already waited for, not a sum
// over children.
long PeakKb(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int parallel = argc > 2 ? std::atoi(argv[2]) : 16;
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/engine_scale_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;

  kestro::engine::DeploymentOptions options;
  options.project = "bench";
  options.stack = "dev";
  options.project_dir = dir;
  options.program = KESTRO_ENGINE_TEST_PROGRAM;
  options.parallel = parallel;
  options.config = {{"bench:scenario", "buckets"},
                    {"bench:count", std::to_string(count)},
                    {"bench:profile", "default"},
                    {"bench:region", "us-east-1"}};
  options.crypter = std::make_shared<kestro::engine::testing::TestCrypter>();

  std::printf("%d buckets, parallel %d\n", count, parallel);
  int status = 0;
  // The order matters: all three phases share one project directory, so the second `up` meets the
  // state the first left, and `destroy` has those buckets to delete.
  for (auto [name, command] : {std::pair{"up", Command::kUp}, std::pair{"up again", Command::kUp},
                               std::pair{"destroy", Command::kDestroy}}) {
    options.command = command;
    CountingSink sink;
    const auto start = std::chrono::steady_clock::now();
    kestro::Result<kestro::engine::DeploymentResult> result =
        kestro::engine::RunDeployment(options, sink);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A run can fail outright or return a result that carries an error; leaving the loop instead
    // of returning still reaches the directory removal below.
    if (!result.ok() || result->error) {
      std::printf("%s failed: %s\n", name,
                  (result.ok() ? result->error : result.error()).Message().c_str());
      status = 1;
      break;
    }
    std::printf(
        "%-9s %6.2f s  created %d same %d deleted %d  engine peak %ld MB  program peak "
        "%ld MB  %ld events\n",
        name, seconds, result->summary.created, result->summary.same, result->summary.deleted,
        PeakKb(RUSAGE_SELF) / 1024, PeakKb(RUSAGE_CHILDREN) / 1024, sink.events);
    if (command == Command::kUp) {
      const auto size = fs::file_size(dir / ".kestro" / "stacks" / "dev.json");
      // Integer division, rounded down: with 10,000 buckets the divisor is 10,002, so a file of
      // 5,001,000 bytes prints 500 per resource.
      std::printf("          state %ju bytes, %ju bytes per resource\n",
                  static_cast<uintmax_t>(size), static_cast<uintmax_t>(size / (count + 2)));
    }
  }
  fs::remove_all(dir);
  return status;
}

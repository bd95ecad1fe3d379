/*
 * Checks the quota lookup against in-memory files, then the real affinity path on the running
 * thread. Files turns a map into the FileReader that CgroupCpuLimit and the two-argument
 * AvailableCpus take, so those cases do not depend on the host's cgroups. The last test changes
 * the calling thread's affinity mask and has to put it back before it compares results.
 */
#include "kestro/internal/cpu_quota.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <map>

#include "kestro/internal/executor.h"

namespace kestro::internal {
namespace {

// The returned reader owns its map, so it stays valid after the argument is gone. A path not in
// the map reads as a file that cannot be opened.
FileReader Files(std::map<std::string, std::string> files) {
  return [files = std::move(files)](const std::string& path) -> std::optional<std::string> {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
}

const char kV2Mount[] = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
// The cpu hierarchy's mount point contains a comma, while the controller itself is matched in the
// last field, "rw,cpu,cpuacct".
const char kV1Mounts[] =
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

TEST(CpuQuotaTest, CgroupLimits) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<double> want;
  };
  // The ancestor case reads 4.0 at /a/b, then 2.0 at /a, and finds no file at the mount point, so
  // 2.0 remains. The "v1 quota" case lists the memory line first to show that lines without the
  // cpu controller are passed over.
  const Case cases[] = {
      {"v2 quota",
       {{"/proc/self/cgroup", "0::/job\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/job/cpu.max", "150000 100000\n"}},
       1.5},
      {"v2 unlimited",
       {{"/proc/self/cgroup", "0::/job\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/job/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2 an ancestor's tighter quota wins",
       {{"/proc/self/cgroup", "0::/a/b\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"},
        {"/sys/fs/cgroup/a/cpu.max", "200000 100000\n"}},
       2.0},
      {"v2 in a namespace whose root is the cgroup",
       {{"/proc/self/cgroup", "0::/\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/cpu.max", "300000 100000\n"}},
       3.0},
      {"v1 quota",
       {{"/proc/self/cgroup", "4:memory:/x\n2:cpu,cpuacct:/x\n"},
        {"/proc/self/mountinfo", kV1Mounts},
        {"/sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_quota_us", "600000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"}},
       6.0},
      {"v1 no quota",
       {{"/proc/self/cgroup", "2:cpu,cpuacct:/\n"},
        {"/proc/self/mountinfo", kV1Mounts},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"garbage",
       {{"/proc/self/cgroup", "0::/job\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/job/cpu.max", "lots 0\n"}},
       std::nullopt},
      {"nothing readable", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CgroupCpuLimit(Files(c.files)), c.want) << c.name;
  }
}

// 250000 over 100000 is 2.5, rounded up to 3: it lowers 16 to 3 but leaves 2 alone. With no files
// there is no limit and 6 stays.
TEST(CpuQuotaTest, TheQuotaBoundsTheAffinityRoundedUp) {
  const FileReader quota = Files({{"/proc/self/cgroup", "0::/\n"},
                                  {"/proc/self/mountinfo", kV2Mount},
                                  {"/sys/fs/cgroup/cpu.max", "250000 100000\n"}});
  EXPECT_EQ(AvailableCpus(16, quota), 3);
  EXPECT_EQ(AvailableCpus(2, quota), 2);
  EXPECT_EQ(AvailableCpus(6, Files({})), 6);
}

TEST(CpuQuotaTest, ThePoolFollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  // Picks a CPU that the thread is already allowed to use, since CPU 0 may be outside the mask.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  // Both values are taken while the thread is pinned and compared only after the mask is restored,
  // so a failed expectation cannot leave later tests on one CPU. DefaultWorkerCount computes
  // afresh on each call and does not start the pool.
  const int cpus = AvailableCpus();
  const int workers = DefaultWorkerCount();
  ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
  // Holds under any quota on the host, because the limit can only lower the count and the floor is
  // 1.
  EXPECT_EQ(cpus, 1);
  EXPECT_EQ(workers, 2);  // never fewer than two
}

}  // namespace
}  // namespace kestro::internal

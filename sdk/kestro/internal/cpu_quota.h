// How many CPUs this process may use: the affinity mask, bounded by a cgroup CPU quota.
//
// `std::thread::hardware_concurrency()` counts the machine's CPUs, not the ones the process may
// run on: under a restricted affinity mask or a container's CPU quota, a pool sized from it
// starts more runnable threads than can run at once.
#ifndef KESTRO_KESTRO_INTERNAL_CPU_QUOTA_H_
#define KESTRO_KESTRO_INTERNAL_CPU_QUOTA_H_

#include <functional>
#include <optional>
#include <string>

#include "kestro_runtime_export.h"

namespace kestro::internal {

// Reads a whole file; nothing when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The CPU limit of the cgroup this process runs in, in CPUs (quota / period, possibly
// fractional), or nothing when there is none. Reads /proc/self/cgroup and /proc/self/mountinfo to
// find the cgroup's directory, then cgroup v2's `cpu.max` ("<quota> <period>" or "max ...") of it
// and of each ancestor up to the mount point (the tightest wins), or cgroup v1's
// `cpu.cfs_quota_us` and `cpu.cfs_period_us` (a quota of -1 is none). Text that does not parse
// counts as no limit.
KESTRO_RUNTIME_EXPORT std::optional<double> CgroupCpuLimit(const FileReader& read);

// The CPUs this process may use: the CPUs in its affinity mask (sched_getaffinity), bounded by
// the cgroup limit rounded up; at least 1.
KESTRO_RUNTIME_EXPORT int AvailableCpus();
KESTRO_RUNTIME_EXPORT int AvailableCpus(int affinity_cpus, const FileReader& read);

}  // namespace kestro::internal

#endif  // KESTRO_KESTRO_INTERNAL_CPU_QUOTA_H_

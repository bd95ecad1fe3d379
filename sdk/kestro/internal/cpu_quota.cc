/*
 * Takes the number of CPUs in the affinity mask and lowers it to the cgroup CPU limit when one can
 * be found. CgroupCpuLimit walks the process's cgroup lines, pairs each usable one with its mount
 * through FindMount, and hands both to V2Limit or V1Limit, which read the quota files below that
 * mount. Those reads go through the FileReader argument, so the lookup runs equally on real files
 * or on a table in memory. A missing or unparsable piece becomes an empty optional that travels up
 * to AvailableCpus, which then keeps the affinity count.
 */
#include "kestro/internal/cpu_quota.h"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

namespace kestro::internal {
namespace {

// Empty fields are kept: "a,,b" gives three parts and "" gives one empty part, so callers that
// test the number of fields see doubled separators as extra fields.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = s.find(sep, start);
    parts.emplace_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Accepts a number that ends at the end of the string, a newline or a space; "lots" consumes no
// digits and gives nothing.
std::optional<long long> ParseInt(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (end == s.c_str() || (*end != '\0' && *end != '\n' && *end != ' ')) return std::nullopt;
  return v;
}

std::optional<std::string> Trimmed(std::optional<std::string> s) {
  if (!s) return s;
  while (!s->empty() && std::isspace(static_cast<unsigned char>(s->back()))) s->pop_back();
  return s;
}

// Rejecting values of zero or less covers both v1's quota of -1 and a division by a zero period.
// 150000 over 100000 gives 1.5.
std::optional<double> Ratio(std::optional<long long> quota, std::optional<long long> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

// A cgroup mount: where it is mounted and which cgroup path its root is.
struct Mount {
  std::string root;
  std::string point;
};

// The mount of the cgroup2 hierarchy (`v2`) or of the v1 hierarchy with the cpu controller.
std::optional<Mount> FindMount(const std::string& mountinfo, bool v2) {
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    // "<id> <parent> <dev> <root> <point> <options> [optional...] - <fstype> <source> <super>"
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    // The number of optional fields varies, so the line is cut at the dash first; the file system
    // type is then always tail[0].
    const std::vector<std::string> head = Split(line.substr(0, dash), ' ');
    const std::vector<std::string> tail = Split(line.substr(dash + 3), ' ');
    if (head.size() < 5 || tail.empty()) continue;
    if (v2 && tail[0] != "cgroup2") continue;
    if (!v2) {
      if (tail[0] != "cgroup" || tail.size() < 3) continue;
      // Options are compared whole, so a hierarchy with only "cpuacct" or "cpuset" is not taken
      // for the cpu one.
      const std::vector<std::string> opts = Split(tail[2], ',');
      if (std::find(opts.begin(), opts.end(), "cpu") == opts.end()) continue;
    }
    return Mount{head[3], head[4]};
  }
  return std::nullopt;
}

// The directory of cgroup `path` below `mount`.
std::string Directory(const Mount& mount, const std::string& path) {
  std::string rel = path;
  // With root "/pod", mount point "/sys/fs/cgroup" and path "/pod/job", the result is
  // "/sys/fs/cgroup/job".
  if (mount.root != "/" && rel.rfind(mount.root, 0) == 0) rel = rel.substr(mount.root.size());
  // The root cgroup must give the mount point without a trailing slash, because V2Limit compares
  // lengths to know when it has arrived there.
  if (rel == "/") rel.clear();
  return mount.point + rel;
}

std::optional<double> V2Limit(const FileReader& read, const Mount& mount, const std::string& path) {
  std::optional<double> limit;
  for (std::string dir = Directory(mount, path);;) {
    if (std::optional<std::string> max = Trimmed(read(dir + "/cpu.max"))) {
      const std::vector<std::string> f = Split(*max, ' ');
      // A "max" or malformed entry adds no limit here, but the walk goes on since an ancestor may
      // still have one.
      if (f.size() == 2 && f[0] != "max") {
        if (std::optional<double> r = Ratio(ParseInt(f[0]), ParseInt(f[1]))) {
          limit = limit ? std::min(*limit, *r) : *r;
        }
      }
    }
    // Tested after the read, so the mount point's own cpu.max is included before the walk ends.
    if (dir.size() <= mount.point.size()) return limit;
    const size_t cut = dir.rfind('/');
    if (cut == std::string::npos || cut < mount.point.size()) return limit;
    dir.resize(cut);
  }
}

// Looks only at the cgroup's own directory. An unreadable file turns into "", which ParseInt
// rejects, so Ratio gives nothing.
std::optional<double> V1Limit(const FileReader& read, const Mount& mount, const std::string& path) {
  const std::string dir = Directory(mount, path);
  return Ratio(ParseInt(Trimmed(read(dir + "/cpu.cfs_quota_us")).value_or("")),
               ParseInt(Trimmed(read(dir + "/cpu.cfs_period_us")).value_or("")));
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int AffinityCpus() {
  // Masks of machines with many CPUs do not fit cpu_set_t: grow until the call succeeds.
  for (int n = 1024; n <= (1 << 20); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) break;
    // The size in bytes, which the _S macros and the system call must all share for a dynamically
    // allocated set.
    const size_t size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(size, set);
    const bool ok = sched_getaffinity(0, size, set) == 0;
    const int count = ok ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (ok) return count;
    // EINVAL is how the kernel reports a mask that is too small; a larger one would not cure other
    // errors.
    if (errno != EINVAL) break;
  }
  // This may be 0 when the count is unknown; AvailableCpus raises it to 1.
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

std::optional<double> CgroupCpuLimit(const FileReader& read) {
  const std::optional<std::string> cgroups = read("/proc/self/cgroup");
  const std::optional<std::string> mountinfo = read("/proc/self/mountinfo");
  if (!cgroups || !mountinfo) return std::nullopt;
  std::istringstream lines(*cgroups);
  for (std::string line; std::getline(lines, line);) {
    // "<id>:<controllers>:<path>"; cgroup v2 is "0::<path>".
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    const std::string path = line.substr(b + 1);
    if (controllers.empty()) {
      if (std::optional<Mount> m = FindMount(*mountinfo, true)) {
        if (std::optional<double> l = V2Limit(read, *m, path)) return l;
      }
      // A v2 line without a limit does not end the search, as the cpu controller may sit on a v1
      // hierarchy listed on another line.
      continue;
    }
    const std::vector<std::string> names = Split(controllers, ',');
    if (std::find(names.begin(), names.end(), "cpu") == names.end()) continue;
    if (std::optional<Mount> m = FindMount(*mountinfo, false)) {
      if (std::optional<double> l = V1Limit(read, *m, path)) return l;
    }
  }
  return std::nullopt;
}

int AvailableCpus(int affinity_cpus, const FileReader& read) {
  int cpus = std::max(1, affinity_cpus);
  if (std::optional<double> limit = CgroupCpuLimit(read)) {
    // Rounding up and the floor of 1 keep a limit of 0.5 from giving zero CPUs.
    cpus = std::min(cpus, std::max(1, static_cast<int>(std::ceil(*limit))));
  }
  return cpus;
}

int AvailableCpus() { return AvailableCpus(AffinityCpus(), ReadFile); }

}  // namespace kestro::internal

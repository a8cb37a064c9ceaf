// How many CPUs this process may run on: its affinity mask, and on Linux any CPU quota of its
// control group, which a container or a systemd unit sets below the machine's core count.
#ifndef TOOLS_COMMON_CPU_COUNT_H_
#define TOOLS_COMMON_CPU_COUNT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ktl {

// The CPUs this process may use: the fewer of its affinity mask's CPUs and its control group's
// quota rounded up, at least 1. Falls back on the machine's core count where neither is known.
std::size_t usableCpuCount();

// The CPUs a cgroup v2 "cpu.max" text ("150000 100000") allows, rounded up; 0 for no limit
// ("max 100000") or a text that is not one.
std::size_t cpusOfCpuMax(std::string_view text);
// The same for cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us texts (a quota of -1 is no
// limit).
std::size_t cpusOfCfsQuota(std::string_view quota, std::string_view period);

// The smallest CPU limit of the control group that /proc/self/cgroup's text names and its
// ancestors, with the cgroup file systems under root (normally "/sys/fs/cgroup"); 0 for none.
std::size_t cgroupCpuLimit(std::string_view procSelfCgroup, const std::string& root);

}  // namespace ktl

#endif  // TOOLS_COMMON_CPU_COUNT_H_

#include "cpu_count.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#if defined(_WIN32)
#include "windows_headers.h"
#elif defined(__linux__)
#include <sched.h>
#endif

namespace ktl {

// A whole number of at most 18 digits, or false.
static bool readNumber(std::string_view text, long long* value) {
  if (text.empty() || text.size() > 18) return false;
  long long n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = n;
  return true;
}

static std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

static std::size_t cpusOf(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<std::size_t>((quota + period - 1) / period);
}

std::size_t cpusOfCpuMax(std::string_view text) {
  text = trimmed(text);
  const std::size_t space = text.find(' ');
  long long quota = 0, period = 0;
  if (space == std::string_view::npos || !readNumber(text.substr(0, space), &quota) ||
      !readNumber(trimmed(text.substr(space + 1)), &period)) {
    return 0;
  }
  return cpusOf(quota, period);
}

std::size_t cpusOfCfsQuota(std::string_view quota, std::string_view period) {
  long long q = 0, p = 0;
  if (!readNumber(trimmed(quota), &q) || !readNumber(trimmed(period), &p)) return 0;
  return cpusOf(q, p);
}

static bool readSmallFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The smallest limit that limitAt gives for path and each of its parent folders.
template <typename LimitAt>
static std::size_t smallestUpwards(std::string path, LimitAt limitAt) {
  std::size_t smallest = 0;
  for (;;) {
    const std::size_t limit = limitAt(path);
    if (limit > 0 && (smallest == 0 || limit < smallest)) smallest = limit;
    if (path.empty() || path == "/") break;
    const std::size_t slash = path.rfind('/');
    path = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
  }
  return smallest;
}

std::size_t cgroupCpuLimit(std::string_view procSelfCgroup, const std::string& root) {
  std::size_t smallest = 0;
  auto keep = [&smallest](std::size_t limit) {
    if (limit > 0 && (smallest == 0 || limit < smallest)) smallest = limit;
  };
  std::size_t start = 0;
  while (start < procSelfCgroup.size()) {
    std::size_t end = procSelfCgroup.find('\n', start);
    if (end == std::string_view::npos) end = procSelfCgroup.size();
    const std::string_view line = procSelfCgroup.substr(start, end - start);
    start = end + 1;
    // "ID:CONTROLLERS:PATH"; cgroup v2 has ID 0 and no controllers.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (controllers.empty()) {
      keep(smallestUpwards(path, [&root](const std::string& at) {
        std::string text;
        return readSmallFile(root + at + "/cpu.max", &text) ? cpusOfCpuMax(text) : 0;
      }));
      continue;
    }
    bool cpu = false;
    std::size_t from = 0;
    while (from <= controllers.size()) {
      std::size_t comma = controllers.find(',', from);
      if (comma == std::string_view::npos) comma = controllers.size();
      cpu = cpu || controllers.substr(from, comma - from) == "cpu";
      from = comma + 1;
    }
    if (!cpu) continue;
    for (const char* mount : {"/cpu,cpuacct", "/cpu", "/cpuacct,cpu"}) {
      keep(smallestUpwards(path, [&root, mount](const std::string& at) {
        std::string quota, period;
        const std::string folder = root + mount + at;
        return readSmallFile(folder + "/cpu.cfs_quota_us", &quota) &&
                       readSmallFile(folder + "/cpu.cfs_period_us", &period)
                   ? cpusOfCfsQuota(quota, period)
                   : 0;
      }));
    }
  }
  return smallest;
}

// The CPUs of the process's affinity mask, or 0 when it cannot be read.
static std::size_t affinityCpuCount() {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  std::size_t count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<std::size_t>(CPU_COUNT(&set));
#else
  return 0;
#endif
}

std::size_t usableCpuCount() {
  std::size_t count = affinityCpuCount();
  if (count == 0) count = std::thread::hardware_concurrency();
#if defined(__linux__)
  std::string cgroups;
  if (readSmallFile("/proc/self/cgroup", &cgroups)) {
    const std::size_t limit = cgroupCpuLimit(cgroups, "/sys/fs/cgroup");
    if (limit > 0 && (count == 0 || limit < count)) count = limit;
  }
#endif
  return count == 0 ? 1 : count;
}

}  // namespace ktl

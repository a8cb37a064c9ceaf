#include "cpu_count.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#if defined(__linux__)
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace ktl {
namespace {

TEST(CpuCountTest, ReadsQuotas) {
  struct Case {
    const char* cpuMax;
    std::size_t cpus;
  };
  const Case kCases[] = {
      {"max 100000\n", 0},
      {"200000 100000\n", 2},
      {"150000 100000", 2},
      {"50000 100000", 1},
      {"", 0},
      {"x 100000", 0},
      {"100000 0", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cpuMax);
    EXPECT_EQ(cpusOfCpuMax(c.cpuMax), c.cpus);
  }
  EXPECT_EQ(cpusOfCfsQuota("-1\n", "100000\n"), 0u);
  EXPECT_EQ(cpusOfCfsQuota("300000\n", "100000\n"), 3u);
  EXPECT_EQ(cpusOfCfsQuota("250000", "100000"), 3u);
}

// The smallest limit on the way up from the process's own group counts, in either version.
TEST(CpuCountTest, FindsTheSmallestLimitOfTheGroupAndItsParents) {
  namespace fs = std::filesystem;
  const fs::path root =
      fs::temp_directory_path() /
      ("ktl_cpu_count_test_" + std::to_string(testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(root);
  auto write = [&root](const std::string& file, const char* text) {
    fs::create_directories((root / file).parent_path());
    std::ofstream(root / file, std::ios::binary) << text;
  };
  write("cpu.max", "max 100000\n");
  write("user.slice/cpu.max", "400000 100000\n");
  write("user.slice/app/cpu.max", "max 100000\n");
  write("cpu,cpuacct/job/cpu.cfs_quota_us", "300000\n");
  write("cpu,cpuacct/job/cpu.cfs_period_us", "100000\n");
  const std::string at = root.string();
  EXPECT_EQ(cgroupCpuLimit("0::/user.slice/app\n", at), 4u);
  EXPECT_EQ(cgroupCpuLimit("0::/\n", at), 0u);
  EXPECT_EQ(cgroupCpuLimit("4:cpu,cpuacct:/job\n2:memory:/job\n", at), 3u);
  EXPECT_EQ(cgroupCpuLimit("4:memory:/job\n", at), 0u);
  EXPECT_EQ(cgroupCpuLimit("4:cpu,cpuacct:/job\n0::/user.slice/app\n", at), 3u);
  EXPECT_EQ(cgroupCpuLimit("garbage", at), 0u);
  fs::remove_all(root);
}

#if defined(__linux__)
// A child process bound to fewer CPUs counts only those.
TEST(CpuCountTest, CountsOnlyTheCpusOfTheAffinity) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int available = CPU_COUNT(&allowed);
  for (int want : {1, 2}) {
    if (want > available) continue;
    SCOPED_TRACE(want);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      cpu_set_t some;
      CPU_ZERO(&some);
      int taken = 0;
      for (int cpu = 0; cpu < CPU_SETSIZE && taken < want; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
          CPU_SET(cpu, &some);
          ++taken;
        }
      }
      if (sched_setaffinity(0, sizeof some, &some) != 0) _exit(3);
      _exit(usableCpuCount() == static_cast<std::size_t>(want) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "usableCpuCount() is not " << want;
  }
  EXPECT_LE(usableCpuCount(), static_cast<std::size_t>(available));
}
#endif

}  // namespace
}  // namespace ktl

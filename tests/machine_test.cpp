// What recgen reads of the machine: the load line, and the CPU quota of its
// cgroup, found the way a process in a container must find it.
#include "machine.h"

#include <sched.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "caselabel.h"
#include "firstcpu.h"

namespace fs = std::filesystem;

namespace {

// One line in the form of /proc/loadavg and the count that runningof() should take from it: the
// number before the slash in the fourth field, or -1 where that field is missing, has no slash, is
// not a number, or overflows.
struct loadcase {
    const char *label;
    const char *line;
    // The expected result. For example, "12/1024" in the fourth field gives 12, and
    // "99999999999999999999/2" gives -1 because the number does not fit.
    int running;
};

// Prints only the label, so a failing case is named by it rather than by its raw fields.
void PrintTo(const loadcase &c, std::ostream *os) { *os << c.label; }

class RunningOf : public testing::TestWithParam<loadcase> {};

// Traced example: "0.04 0.80 1.23 1/275 18583\n" has "1/275" as its fourth field, so the expected
// result is 1.
TEST_P(RunningOf, LoadavgLines) { EXPECT_EQ(recgen::runningof(GetParam().line), GetParam().running); }

INSTANTIATE_TEST_SUITE_P(Lines, RunningOf,
                         testing::Values(loadcase{"Idle", "0.04 0.80 1.23 1/275 18583\n", 1},
                                         loadcase{"Busy", "2.10 1.95 1.50 12/1024 99\n", 12},
                                         loadcase{"Empty", "", -1},
                                         loadcase{"ThreeFields", "0.04 0.80 1.23", -1},
                                         loadcase{"NoSlash", "0.04 0.80 1.23 1 275", -1},
                                         loadcase{"NotANumber", "0.04 0.80 1.23 x/275 1", -1},
                                         loadcase{"TooLarge", "0.04 0.80 1.23 99999999999999999999/2 1", -1}),
                         bylabel());

// The mount tables of the fixtures: v2 alone, v1 with cpu and cpuacct
// together, and a container's view, whose mounts show its own cgroup as
// their root.
const char v2mounts[] = "25 1 0:22 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// The tmpfs and memory lines must be passed over. The cpu controller's mount is found by its
// options holding cpu, and its mount point is the cpu,cpuacct folder that v1at() builds on.
const char v1mounts[] =
    "30 25 0:26 / /sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n"
    "31 30 0:27 / /sys/fs/cgroup/memory rw shared:9 - cgroup cgroup rw,memory\n"
    "32 30 0:28 / /sys/fs/cgroup/cpu,cpuacct rw shared:10 - cgroup cgroup rw,cpu,cpuacct\n";
// The mount root field is /box, so a cgroup path below /box is taken relative to it. The mount
// point's "\040" stands for a blank, giving the folder "cpu x". The options list cpuacct before
// cpu.
const char boxmounts[] = "40 35 0:28 /box /sys/fs/cgroup/cpu\\040x rw - cgroup cgroup rw,cpuacct,cpu\n";

// One cgroup fixture: the text of the two proc files, the cgroup files laid out under a temporary
// root, and the CPU count expected.
struct quotacase {
    const char *label;
    std::string cgroup;                        // proc/self/cgroup
    std::string mounts;                        // proc/self/mountinfo
    // Paths have no leading slash. With std::filesystem, joining an absolute path would replace
    // root rather than go below it.
    std::map<std::string, std::string> files;  // the cgroup files, by path under the root
    // The expected result is the quota divided by the period, rounded down but never below 1. For
    // example, 250000/100000 gives 2 and 50000/100000 gives 1. It is 0 where no limit applies or
    // nothing can be read.
    int cpus;
};

void PrintTo(const quotacase &c, std::ostream *os) { *os << c.label; }

class CgroupCpus : public testing::TestWithParam<quotacase> {
protected:
    void SetUp() override
    {
        // mkdtemp() rewrites the XXXXXX in place, which needs the writable buffer that
        // std::string::data() gives. Each case gets a fresh tree, so one case's files cannot reach
        // the next.
        std::string tpl = (fs::temp_directory_path() / "recgen-cgroup-XXXXXX").string();
        ASSERT_NE(mkdtemp(tpl.data()), nullptr);
        root = tpl;
    }
    void TearDown() override { fs::remove_all(root); }
    void put(const std::string &path, const std::string &text)
    {
        // std::ofstream creates no folders, so the parents must exist before the file is opened.
        fs::create_directories((root / path).parent_path());
        // The temporary stream is closed at the end of the statement, so the file is whole before
        // cgroupcpus() reads it.
        std::ofstream(root / path) << text;
    }
    fs::path root;
};

TEST_P(CgroupCpus, TightestQuotaRoundedDown)
{
    const quotacase &c = GetParam();
    put("proc/self/cgroup", c.cgroup);
    put("proc/self/mountinfo", c.mounts);
    // The expected CPU count comes from these files; proc/self/cgroup and proc/self/mountinfo only
    // lead cgroupcpus() to them.
    for (const auto &[path, text] : c.files) put(path, text);
    // cgroupcpus() is given the temporary root in place of "/", so it reads proc/self and
    // sys/fs/cgroup below it.
    EXPECT_EQ(recgen::cgroupcpus(root.c_str()), c.cpus);
}

// Returns the path under the root of a file in the v2 tree, or in the v1
// tree of the cpu controller.
std::string v2at(const char *rel) { return std::string("sys/fs/cgroup/") + rel; }
std::string v1at(const char *rel) { return std::string("sys/fs/cgroup/cpu,cpuacct/") + rel; }

// Along a chain of cgroups, the tightest quota wins. In V2TightestOfLeafAndParent, 4 CPUs at the
// leaf and 2 at the parent give 2. In HybridTakesTheTighter, 3 under v1 and 1 under v2 give 1. In
// ContainerMountRootIsItsCgroup, /box/inner under mount root /box maps to "cpu x/inner": its quota
// of -1 is no limit, and the mount point's 100000/100000 gives 1.
INSTANTIATE_TEST_SUITE_P(
    Trees, CgroupCpus,
    testing::Values(
        quotacase{"V2OneCpu", "0::/app\n", v2mounts, {{v2at("app/cpu.max"), "100000 100000\n"}}, 1},
        quotacase{"V2Max", "0::/app\n", v2mounts, {{v2at("app/cpu.max"), "max 100000\n"}}, 0},
        quotacase{"V2Fraction", "0::/app\n", v2mounts, {{v2at("app/cpu.max"), "250000 100000\n"}}, 2},
        quotacase{"V2BelowOneCpu", "0::/app\n", v2mounts, {{v2at("app/cpu.max"), "50000 100000\n"}}, 1},
        quotacase{"V2LimitOnAParentOnly",
                  "0::/a/b/c\n",
                  v2mounts,
                  {{v2at("a/b/c/cpu.max"), "max 100000\n"},
                   {v2at("a/b/cpu.max"), "max 100000\n"},
                   {v2at("a/cpu.max"), "300000 100000\n"}},
                  3},
        quotacase{"V2TightestOfLeafAndParent",
                  "0::/a/b\n",
                  v2mounts,
                  {{v2at("a/b/cpu.max"), "400000 100000\n"}, {v2at("a/cpu.max"), "200000 100000\n"}},
                  2},
        quotacase{"V2NoFiles", "0::/app\n", v2mounts, {}, 0},
        quotacase{"V2Malformed", "0::/app\n", v2mounts, {{v2at("app/cpu.max"), "lots\n"}}, 0},
        quotacase{"V2ZeroQuota", "0::/app\n", v2mounts, {{v2at("app/cpu.max"), "0 100000\n"}}, 0},
        quotacase{"V2MalformedPeriod", "0::/app\n", v2mounts, {{v2at("app/cpu.max"), "150000 lots\n"}}, 0},
        quotacase{"V2QuotaWithoutPeriod", "0::/app\n", v2mounts, {{v2at("app/cpu.max"), "300000\n"}}, 0},
        quotacase{"V2MalformedLeafParentCounts",
                  "0::/a/b\n",
                  v2mounts,
                  {{v2at("a/b/cpu.max"), "100000\n"}, {v2at("a/cpu.max"), "100000 100000\n"}},
                  1},
        quotacase{"V1TwoCpus",
                  "12:memory:/job\n4:cpu,cpuacct:/job\n0::/\n",
                  v1mounts,
                  {{v1at("job/cpu.cfs_quota_us"), "200000\n"}, {v1at("job/cpu.cfs_period_us"), "100000\n"}},
                  2},
        quotacase{"V1NoQuota",
                  "4:cpu,cpuacct:/job\n",
                  v1mounts,
                  {{v1at("job/cpu.cfs_quota_us"), "-1\n"}, {v1at("job/cpu.cfs_period_us"), "100000\n"}},
                  0},
        quotacase{
            "V1NoPeriod", "4:cpu,cpuacct:/job\n", v1mounts, {{v1at("job/cpu.cfs_quota_us"), "50000\n"}}, 0},
        quotacase{"V1RootLimit",
                  "4:cpu,cpuacct:/job\n",
                  v1mounts,
                  {{v1at("cpu.cfs_quota_us"), "150000\n"}, {v1at("cpu.cfs_period_us"), "100000\n"}},
                  1},
        quotacase{"ContainerMountRootIsItsCgroup",
                  "4:cpu,cpuacct:/box/inner\n",
                  boxmounts,
                  {{"sys/fs/cgroup/cpu x/inner/cpu.cfs_quota_us", "-1\n"},
                   {"sys/fs/cgroup/cpu x/inner/cpu.cfs_period_us", "100000\n"},
                   {"sys/fs/cgroup/cpu x/cpu.cfs_quota_us", "100000\n"},
                   {"sys/fs/cgroup/cpu x/cpu.cfs_period_us", "100000\n"}},
                  1},
        // The files are where a path taken whole below the mount would lead.
        quotacase{"CgroupOutsideTheMount",
                  "4:cpu,cpuacct:/elsewhere\n",
                  boxmounts,
                  {{"sys/fs/cgroup/cpu x/elsewhere/cpu.cfs_quota_us", "100000\n"},
                   {"sys/fs/cgroup/cpu x/elsewhere/cpu.cfs_period_us", "100000\n"}},
                  0},
        // A cgroup whose name only begins with the mount's root is outside
        // it too; the files are where a match by prefix would look.
        quotacase{"CgroupBesideTheMountRoot",
                  "4:cpu,cpuacct:/box2\n",
                  boxmounts,
                  {{"sys/fs/cgroup/cpu x2/cpu.cfs_quota_us", "100000\n"},
                   {"sys/fs/cgroup/cpu x2/cpu.cfs_period_us", "100000\n"}},
                  0},
        // An escape that ends the mount point is read like any other.
        quotacase{"BlankEndsTheMountPoint",
                  "4:cpu,cpuacct:/job\n",
                  "40 35 0:28 / /sys/fs/cgroup/cpu\\040 rw - cgroup cgroup rw,cpuacct,cpu\n",
                  {{"sys/fs/cgroup/cpu /job/cpu.cfs_quota_us", "200000\n"},
                   {"sys/fs/cgroup/cpu /job/cpu.cfs_period_us", "100000\n"}},
                  2},
        quotacase{"V2ColonInThePath",
                  "0::/app:blue\n",
                  v2mounts,
                  {{v2at("app:blue/cpu.max"), "200000 100000\n"}},
                  2},
        quotacase{"NoCpuController", "12:memory:/job\n", v1mounts, {}, 0},
        quotacase{"HybridTakesTheTighter",
                  "4:cpu,cpuacct:/job\n0::/app\n",
                  std::string(v1mounts) + "33 30 0:29 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
                  {{v1at("job/cpu.cfs_quota_us"), "300000\n"},
                   {v1at("job/cpu.cfs_period_us"), "100000\n"},
                   {"sys/fs/cgroup/unified/app/cpu.max", "100000 100000\n"}},
                  1},
        // The walk up the ancestors stops at the mount point: a folder above
        // it is no cgroup, whatever files it holds.
        quotacase{
            "NothingAboveTheMountPoint",
            "0::/app\n",
            "33 30 0:29 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
            {{"sys/fs/cgroup/unified/app/cpu.max", "max 100000\n"}, {v2at("cpu.max"), "100000 100000\n"}},
            0},
        quotacase{"MalformedTables", "garbage", "more garbage\n- - -\n", {}, 0}),
    bylabel());

// Without proc files under the root, no quota can be found, and that counts as no limit (0).
TEST(CgroupCpus, MissingProcCountsAsNoLimit) { EXPECT_EQ(recgen::cgroupcpus("/nonexistent-recgen-root"), 0); }

// The affinity mask bounds what recgen may use, whatever the quota.
TEST(CpusAllowed, NeverMoreThanTheAffinityMask)
{
    // The mask is saved so that it can be put back at the end.
    cpu_set_t was;
    ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
    int n = recgen::cpusallowed();
    EXPECT_GE(n, 1);
    EXPECT_LE(n, CPU_COUNT(&was));
    // After the mask is narrowed to the set that firstof() gives, cpusallowed() must report
    // exactly 1.
    cpu_set_t one = firstof(was);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(recgen::cpusallowed(), 1);
    // Restores the saved mask so that later tests in this process are not held to the narrowed
    // one. The EXPECT checks before it do not return early.
    ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
}

}  // namespace

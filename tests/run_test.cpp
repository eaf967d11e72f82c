// The program as its users meet it: replies on standard input, prompts and
// messages on standard output, the record file, the exit status.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "caselabel.h"
#include "lanes.h"
#include "line.h"
#include "machine.h"
#include "refline.h"
#include "runbin.h"

namespace fs = std::filesystem;

namespace {

const char prompts[] = "Enter output file name: Enter number of records (1000): ";

std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

class Run : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tpl = (fs::temp_directory_path() / "recgen-XXXXXX").string();
        ASSERT_NE(mkdtemp(tpl.data()), nullptr);
        dir = tpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs recgen and remembers the clock around the run, for checking the seed.
    runres run(const std::string &input, const runopts &o = {})
    {
        t0 = static_cast<uint32_t>(time(nullptr));
        runres r = runbin(dir.string(), input, o);
        t1 = static_cast<uint32_t>(time(nullptr));
        return r;
    }

    // Returns true when data is the file (or, with prefix, a start of the
    // file) that nents records give for a seed read during the last run.
    bool fromclock(const std::string &data, int64_t nents, bool prefix = false)
    {
        // A prefix is matched against no more records than it could hold.
        if (prefix) nents = std::min<int64_t>(nents, std::count(data.begin(), data.end(), '\n') + 1);
        for (uint32_t seed = t0; seed - t0 <= t1 - t0; seed++) {
            std::string want = reffile(seed, nents);
            if (prefix ? want.compare(0, data.size(), data) == 0 : want == data) return true;
        }
        return false;
    }

    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }

    // Returns how many files and folders there are anywhere below dir.
    size_t alltree() const
    {
        return static_cast<size_t>(std::distance(fs::recursive_directory_iterator(dir), {}));
    }

    fs::path dir;
    uint32_t t0 = 0, t1 = 0;
};

TEST_F(Run, DefaultCountWritesAThousandRecordsSeededFromTheClock)
{
    runres r = run("new.txt\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts);
    std::string data = slurp(dir / "new.txt");
    EXPECT_EQ(data.size(), 9 * 31 + 90 * 32 + 900 * 33 + 34u);
    EXPECT_EQ(data.compare(data.size() - 36, 7, "\r\n1000|"), 0);
    EXPECT_TRUE(fromclock(data, 1000));
}

// Reads fd into *got until it ends in want, for at most secs seconds; returns
// false on a timeout or the end of the output.
bool readuntil(int fd, std::string *got, const std::string &want, int secs)
{
    time_t until = time(nullptr) + secs;
    while (!got->ends_with(want)) {
        pollfd p{fd, POLLIN, 0};
        if (time(nullptr) > until || poll(&p, 1, 100) < 0) return false;
        if (p.revents == 0) continue;
        char b[256];
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0) return false;
        got->append(b, static_cast<size_t>(n));
    }
    return true;
}

// A driver that answers each prompt only once it has arrived, as expect-style
// scripts do: a prompt left in a buffer would keep both waiting. The count is
// sent in a new second, and the seed must be that second or later: the clock
// is read after the last reply, not before it.
TEST_F(Run, DriverWaitsForEachPromptAndTheSeedFollowsTheCount)
{
    child c = startbin(dir.string());
    ASSERT_GT(c.pid, 0);
    runres r;
    bool named = readuntil(c.out, &r.out, "Enter output file name: ", 10) && sendall(c.in, "d.txt\n");
    bool asked = named && readuntil(c.out, &r.out, prompts, 10);
    if (!asked) kill(c.pid, SIGKILL);
    EXPECT_TRUE(named) << "no name prompt; got \"" << r.out << '"';
    EXPECT_TRUE(asked) << "no count prompt; got \"" << r.out << '"';
    for (time_t was = time(nullptr); time(nullptr) == was;) usleep(10000);
    t0 = static_cast<uint32_t>(time(nullptr));
    EXPECT_TRUE(sendall(c.in, "2\n"));
    endbin(c, r);
    t1 = static_cast<uint32_t>(time(nullptr));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts);
    EXPECT_TRUE(fromclock(slurp(dir / "d.txt"), 2)) << "seeded before the count reply";
}

TEST_F(Run, ArgumentsAreIgnored)
{
    runopts o;
    o.args = {"--help", "-n", "5", "b.txt"};
    runres r = run("a.txt\n3\n", o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts);
    EXPECT_TRUE(fromclock(slurp(dir / "a.txt"), 3));
    EXPECT_FALSE(fs::exists(dir / "b.txt"));
}

struct recordscase {
    const char *label;
    std::string reply;
    int64_t nents;
};

void PrintTo(const recordscase &c, std::ostream *os) { *os << c.label; }

class Counts : public Run, public testing::WithParamInterface<recordscase> {};

TEST_P(Counts, RecordsWritten)
{
    runres r = run("c.txt\n" + GetParam().reply);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts);
    ASSERT_TRUE(fs::exists(dir / "c.txt"));
    EXPECT_TRUE(fromclock(slurp(dir / "c.txt"), GetParam().nents)) << "reply \"" << GetParam().reply << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Counts,
    testing::Values(recordscase{"EmptyKeepsTheOffer", "\n", 1000},
                    recordscase{"EndOfInputKeepsTheOffer", "", 1000}, recordscase{"Zero", "0\n", 0},
                    recordscase{"Negative", "-3\n", 0}, recordscase{"Letters", "letters\n", 0},
                    recordscase{"BlanksDigitsLetters", "  12ab\n", 12}, recordscase{"Plus", "+5\n", 5},
                    recordscase{"BlankAfterMinus", "- 5\n", 0}, recordscase{"Exponent", "1e3\n", 1},
                    recordscase{"CrLf", "7\r\n", 7}, recordscase{"WrapsPast2To32", "4294967297\n", 1},
                    recordscase{"WrapsTo2To31Negative", "2147483648\n", 0},
                    recordscase{"NoFinalLineFeed", "1001", 1001},
                    recordscase{"LongerThanAReply", std::string(511, '0') + "12\n", 1}),
    bylabel());

struct namecase {
    const char *label;
    std::string reply;  // the file-name line, line feed included
    std::string file;   // the file that must hold the records
};

void PrintTo(const namecase &c, std::ostream *os) { *os << c.label; }

class Names : public Run, public testing::WithParamInterface<namecase> {};

TEST_P(Names, RecordsLandInTheNamedFile)
{
    runres r = run(GetParam().reply + "4\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts);
    EXPECT_EQ(entries(), 1u);
    EXPECT_TRUE(fromclock(slurp(dir / GetParam().file), 4));
}

INSTANTIATE_TEST_SUITE_P(Replies, Names,
                         testing::Values(namecase{"Plain", "out.txt\n", "out.txt"},
                                         namecase{"BlanksKept", "  two words.txt \n", "  two words.txt "},
                                         namecase{"CrDropped", "c\rr.txt\r\n", "cr.txt"}),
                         bylabel());

TEST_F(Run, NameThenEndOfInputKeepsTheDefaultCount)
{
    // The name is never taken for the count: 25.txt gives 1000 records, not 25.
    for (const char *in : {"25.txt\n", "25.txt"}) {
        EXPECT_EQ(run(in).status, 0);
        EXPECT_TRUE(fromclock(slurp(dir / "25.txt"), 1000)) << in;
    }
}

TEST_F(Run, ClosedStandardOutputKeepsPromptsOutOfTheFile)
{
    runopts o;
    o.nostdout = true;
    runres r = run("quiet.txt\n5\n", o);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fromclock(slurp(dir / "quiet.txt"), 5));
}

struct oldfile {
    const char *label;
    std::string before;  // what the file held
    const char *count;   // the count reply
    int64_t nents;       // the records it must hold after
};

void PrintTo(const oldfile &c, std::ostream *os) { *os << c.label; }

class ExistingFile : public Run, public testing::WithParamInterface<oldfile> {};

// The file is emptied when its name is accepted, before the count is asked,
// so nothing of what it held survives, not even for a count of 0.
TEST_P(ExistingFile, IsReplaced)
{
    std::ofstream(dir / "old.txt") << GetParam().before;
    EXPECT_EQ(run("old.txt\n" + std::string(GetParam().count) + "\n").status, 0);
    EXPECT_TRUE(fromclock(slurp(dir / "old.txt"), GetParam().nents));
}

INSTANTIATE_TEST_SUITE_P(Replies, ExistingFile,
                         testing::Values(oldfile{"LargerThanTheRecords", std::string(100000, 'z'), "2", 2},
                                         oldfile{"NoRecords", "previous contents\n", "0", 0}),
                         bylabel());

TEST_F(Run, NameOfExactly512CharactersIsOrdinary)
{
    std::string name;
    for (int k = 0; k < 4; k++) {
        name += std::string(99, 'd') + char('0' + k);
        fs::create_directory(dir / name);
        name += '/';
    }
    name += std::string(512 - name.size(), 'f');
    ASSERT_EQ(name.size(), 512u);
    runres r = run(name + "\n3\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts);
    EXPECT_TRUE(fromclock(slurp(dir / name), 3));
}

struct openfail {
    const char *label;
    std::string reply;  // the whole input
    std::string shown;  // what stands between the message's parentheses
};

void PrintTo(const openfail &c, std::ostream *os) { *os << c.label; }

class OpenFails : public Run, public testing::WithParamInterface<openfail> {};

// Returns the folders "folder/d/d/.../d": 500 bytes of short parts, so that
// a file name inside them is longer than a reply may be, yet one the kernel
// would take.
std::string deepdir()
{
    std::string p = "folder";
    while (p.size() < 500) p += "/d";
    return p;
}

TEST_P(OpenFails, MessageStatusAndNothingCreated)
{
    fs::create_directories(dir / deepdir());
    size_t before = alltree();
    runres r = run(GetParam().reply);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Enter output file name: Can't open output file (" + GetParam().shown + ")\n");
    EXPECT_EQ(alltree(), before) << "only the folders made by the test may be there";
}

// Cut to 512 bytes, the name in short parts would still name a file that
// can be created: the cut name must not be opened.
std::string deepname() { return deepdir() + "/abcdefghijklmnopqrstuvwxyz.txt"; }

INSTANTIATE_TEST_SUITE_P(
    Replies, OpenFails,
    testing::Values(openfail{"EmptyName", "\n5\n", ""}, openfail{"NoInputAtAll", "", ""},
                    openfail{"Folder", "folder\n5\n", "folder"},
                    openfail{"MissingFolder", "nowhere/x.txt\n5\n", "nowhere/x.txt"},
                    openfail{"Nul", std::string("ab\0cd\n5\n", 8), "ab"},
                    openfail{"Over512", std::string(600, 'n') + "\n5\n", std::string(512, 'n')},
                    openfail{"Over512InShortParts", deepname() + "\n5\n", deepname().substr(0, 512)}),
    bylabel());

// What the caller hands recgen as its descriptor 3; 4 is always closed.
enum class given { none, pipe, fifo, file };

struct fdcase {
    const char *label;
    const char *name;  // the file-name reply
    given three;
};

void PrintTo(const fdcase &c, std::ostream *os) { *os << c.label; }

class CallersDescriptors : public Run, public testing::WithParamInterface<fdcase> {};

// Returns all that fd holds until its end, read without waiting for more.
std::string readall(int fd)
{
    std::string got;
    for (char b[4096]; ssize_t n = read(fd, b, sizeof b);) {
        if (n < 0) break;
        got.append(b, static_cast<size_t>(n));
    }
    return got;
}

// A name such as /dev/fd/3 opens what the caller gave under that number, or
// fails as it would in a process that held nothing else: it never reaches a
// descriptor recgen opened for itself, which would send the records to
// standard output or error with a success status.
TEST_P(CallersDescriptors, ANameReachesOnlyWhatTheCallerGave)
{
    const fdcase &c = GetParam();
    int rd = -1;  // the test's end of what descriptor 3 writes to, for a pipe or FIFO
    int wr = -1;
    fs::path given3 = dir / (c.three == given::file ? "given.txt" : "given");
    if (c.three == given::pipe) {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        rd = p[0];
        wr = p[1];
    } else if (c.three == given::fifo) {
        ASSERT_EQ(mkfifo(given3.c_str(), 0600), 0);
        rd = open(given3.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        wr = open(given3.c_str(), O_WRONLY | O_CLOEXEC);
    } else if (c.three == given::file) {
        wr = open(given3.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    ASSERT_EQ(wr < 0, c.three == given::none);
    runopts o;
    o.errpipe = true;  // a pipe, which a descriptor of recgen's own could be opened on
    o.fd3 = wr;
    o.closed = c.three == given::none ? std::vector<int>{3, 4} : std::vector<int>{4};
    t0 = static_cast<uint32_t>(time(nullptr));
    child ch = startbin(dir.string(), o);
    if (wr >= 0) close(wr);
    ASSERT_GT(ch.pid, 0);
    EXPECT_TRUE(sendall(ch.in, std::string(c.name) + "\n5\n"));
    close(ch.in);
    ch.in = -1;
    std::string err = readall(ch.err);  // to its end: recgen has ended
    runres r;
    endbin(ch, r);
    t1 = static_cast<uint32_t>(time(nullptr));
    EXPECT_EQ(err, "") << "the records reached standard error";
    if (c.three == given::none && std::string(c.name) != "/dev/stdout") {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Enter output file name: Can't open output file (" + std::string(c.name) + ")\n");
        return;
    }
    EXPECT_EQ(r.status, 0);
    std::string data;
    if (c.three == given::none) {
        ASSERT_TRUE(r.out.starts_with(prompts)) << r.out;
        data = r.out.substr(sizeof prompts - 1);
    } else {
        EXPECT_EQ(r.out, prompts);
        data = rd >= 0 ? readall(rd) : slurp(given3);
    }
    if (rd >= 0) close(rd);
    EXPECT_TRUE(fromclock(data, 5)) << data;
}

INSTANTIATE_TEST_SUITE_P(Names, CallersDescriptors,
                         testing::Values(fdcase{"DevFdThreeClosed", "/dev/fd/3", given::none},
                                         fdcase{"DevFdFourClosed", "/dev/fd/4", given::none},
                                         fdcase{"ProcFdThreeClosed", "/proc/self/fd/3", given::none},
                                         fdcase{"ProcFdFourClosed", "/proc/self/fd/4", given::none},
                                         fdcase{"DevFdThreeAPipe", "/dev/fd/3", given::pipe},
                                         fdcase{"DevFdThreeAFifo", "/dev/fd/3", given::fifo},
                                         fdcase{"DevFdThreeAFile", "/dev/fd/3", given::file},
                                         fdcase{"ProcFdThreeAPipe", "/proc/self/fd/3", given::pipe},
                                         fdcase{"DevStdoutAPipe", "/dev/stdout", given::none}),
                         bylabel());

// Records sent to standard error by name (/dev/stderr, a pipe here) take
// no status line among them, however often one is asked for: the line
// would land inside a record. The test reads a little after each request,
// so the pipe has room for a line at every one.
TEST_F(Run, StatusLinesStayOutOfRecordsOnStandardError)
{
    runopts o;
    o.errpipe = true;
    int64_t nents = 100000;
    t0 = static_cast<uint32_t>(time(nullptr));
    child ch = startbin(dir.string(), o);
    ASSERT_GT(ch.pid, 0);
    EXPECT_TRUE(sendall(ch.in, "/dev/stderr\n" + std::to_string(nents) + "\n"));
    close(ch.in);
    ch.in = -1;
    std::string data;
    char b[4096];
    // Requests only once the records flow: the handler is in place by then.
    for (ssize_t n = 1; n > 0;) {
        if (!data.empty()) (void)kill(ch.pid, SIGUSR1);
        n = read(ch.err, b, sizeof b);
        if (n > 0) data.append(b, static_cast<size_t>(n));
    }
    runres r;
    endbin(ch, r);
    t1 = static_cast<uint32_t>(time(nullptr));
    EXPECT_EQ(r.status, 0) << "signal " << r.sig;
    EXPECT_EQ(r.out, prompts);
    EXPECT_EQ(data.size(), recgen::filesize(nents));
    EXPECT_TRUE(fromclock(data, nents)) << "a status line among the records";
}

TEST_F(Run, FullDiskIsReportedAtTheFirstWrite)
{
    runres r = run("/dev/full\n5\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(prompts) + "Can't write output file (/dev/full)\n");
}

struct limitcase {
    const char *label;
    long limit;  // RLIMIT_FSIZE in bytes
    int cpus;    // 1: one lane writes every chunk; 2: two lanes take turns
};

void PrintTo(const limitcase &c, std::ostream *os) { *os << c.label; }

class FileSizeLimits : public Run, public testing::WithParamInterface<limitcase> {};

// The limit falls inside the first line, or inside a chunk written by the
// first lane or by the second. What is left is every whole line that fit
// under the limit: no cut line, none lost before it, and no lane left
// waiting for a turn.
TEST_P(FileSizeLimits, ReportedAndLeaveWholeLines)
{
    const limitcase &c = GetParam();
    runopts o;
    o.fsizelimit = c.limit;
    o.cpus = c.cpus;
    runres r = run("big.txt\n100000\n", o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.sig, 0) << "killed by a signal rather than reporting the limit";
    EXPECT_EQ(r.out, std::string(prompts) + "Can't write output file (big.txt)\n");
    std::string data = slurp(dir / "big.txt");
    EXPECT_LE(data.size(), static_cast<size_t>(c.limit));
    EXPECT_GT(data.size() + recgen::maxline, static_cast<size_t>(c.limit));
    EXPECT_TRUE(data.empty() || data.ends_with("\r\n"));
    EXPECT_TRUE(fromclock(data, 100000, true));
}

// Where each chunk of a run ends.
long chunkend(int64_t k) { return static_cast<long>(recgen::filesize(k * recgen::chunkrecs)); }

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimits,
                         testing::Values(limitcase{"FirstLineOneCpu", 20, 1},
                                         limitcase{"FirstLineTwoCpus", 20, 2},
                                         limitcase{"FirstChunkOneCpu", chunkend(1) / 2, 1},
                                         limitcase{"FirstChunkTwoCpus", chunkend(1) / 2, 2},
                                         limitcase{"SecondChunkOneCpu", chunkend(1) + 1000, 1},
                                         limitcase{"SecondChunkTwoCpus", chunkend(1) + 1000, 2},
                                         limitcase{"ThirdChunkTwoCpus", chunkend(2) + 1000, 2},
                                         limitcase{"FourthChunkTwoCpus", chunkend(3) + 1000, 2}),
                         bylabel());

// Mounts a tmpfs of size bytes on at, in a mount namespace of this test
// process's own, which recgen started from it shares and nothing else sees.
// Returns "" or why it could not.
std::string smallfs(const fs::path &at, long size)
{
    if (unshare(CLONE_NEWNS) != 0) {
        // Not root: a user namespace lends the right to mount.
        std::string uidmap = "0 " + std::to_string(getuid()) + " 1";
        std::string gidmap = "0 " + std::to_string(getgid()) + " 1";
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no mount namespace: ") + strerror(errno);
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uidmap;
        std::ofstream("/proc/self/gid_map") << gidmap;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts stay shared: ") + strerror(errno);
    fs::create_directory(at);
    if (mount("recgen-test", at.c_str(), "tmpfs", 0, ("size=" + std::to_string(size)).c_str()) != 0)
        return std::string("no tmpfs: ") + strerror(errno);
    return "";
}

struct fullcase {
    const char *label;
    long size;            // bytes the file system holds
    const char *threads;  // RECGEN_THREADS
};

void PrintTo(const fullcase &c, std::ostream *os) { *os << c.label; }

class FullFileSystem : public Run, public testing::WithParamInterface<fullcase> {
protected:
    void TearDown() override
    {
        (void)umount2((dir / "small").c_str(), MNT_DETACH);
        Run::TearDown();
    }
};

// A file system that fills inside the first chunk, or inside a chunk of the
// second lane or a later one of the first: the file keeps every whole line
// that fit, and recgen says so and fails.
TEST_P(FullFileSystem, ReportedAndLeavesWholeLines)
{
    const fullcase &c = GetParam();
    std::string why = smallfs(dir / "small", c.size);
    if (!why.empty()) GTEST_SKIP() << why;
    runopts o;
    o.threads = c.threads;
    t0 = static_cast<uint32_t>(time(nullptr));
    runres r = runbin((dir / "small").string(), "full.txt\n100000\n", o);
    t1 = static_cast<uint32_t>(time(nullptr));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(prompts) + "Can't write output file (full.txt)\n");
    std::string data = slurp(dir / "small" / "full.txt");
    EXPECT_LE(data.size(), static_cast<size_t>(c.size));
    EXPECT_GT(data.size() + recgen::maxline, static_cast<size_t>(c.size));
    EXPECT_TRUE(data.ends_with("\r\n"));
    EXPECT_TRUE(fromclock(data, 100000, true));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FullFileSystem,
                         testing::Values(fullcase{"InTheFirstChunk", 64L << 10, "2"},
                                         fullcase{"InTheSecondLanesChunk", 1L << 20, "2"},
                                         fullcase{"InALaterChunk", 2L << 20, "2"},
                                         fullcase{"OneThread", 1L << 20, "1"}),
                         bylabel());

struct lanescase {
    const char *label;
    int64_t nents;
    int cpus;
    const char *threads = nullptr;  // RECGEN_THREADS, as runopts takes it
};

void PrintTo(const lanescase &c, std::ostream *os) { *os << c.label; }

class AnyLanes : public Run, public testing::WithParamInterface<lanescase> {};

// One CPU or two, the file is the same, for counts that end inside a
// chunk, on its last record and just past it.
TEST_P(AnyLanes, SameFile)
{
    runopts o;
    o.cpus = GetParam().cpus;
    o.threads = GetParam().threads;
    runres r = run("lanes.txt\n" + std::to_string(GetParam().nents) + "\n", o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts);
    EXPECT_TRUE(fromclock(slurp(dir / "lanes.txt"), GetParam().nents));
}

INSTANTIATE_TEST_SUITE_P(Counts, AnyLanes,
                         testing::Values(lanescase{"InsideAChunkOneCpu", recgen::chunkrecs - 1, 1},
                                         lanescase{"InsideAChunkTwoCpus", recgen::chunkrecs - 1, 2},
                                         lanescase{"WholeChunksOneCpu", 2 * recgen::chunkrecs, 1},
                                         lanescase{"WholeChunksTwoCpus", 2 * recgen::chunkrecs, 2},
                                         lanescase{"PastAChunkOneCpu", 3 * recgen::chunkrecs + 1, 1},
                                         lanescase{"PastAChunkTwoCpus", 3 * recgen::chunkrecs + 1, 2},
                                         // however busy the machine, as recgen itself chooses
                                         lanescase{"PastAChunkAsChosen", 3 * recgen::chunkrecs + 1, 2, ""}),
                         bylabel());

// Starts recgen writing count records into a FIFO named fifo in dir, and
// opens the FIFO for reading into *fd (-1 if it could not). Nothing reaches
// the disk, and the run lasts as long as the test keeps reading.
child fifostart(const fs::path &dir, const std::string &count, int *fd, const runopts &o = {})
{
    *fd = -1;
    if (mkfifo((dir / "fifo").c_str(), 0600) != 0) return {};
    child c = startbin(dir.string(), o);
    if (c.pid < 0 || !sendall(c.in, "fifo\n" + count + "\n")) return c;
    // Non-blocking, so a recgen that never opens its end cannot hang the test.
    *fd = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    return c;
}

// Reads fd until upto bytes or its end, appending to *got at most keep bytes
// from the end of what was read; returns the bytes read. Gives up when no
// byte comes for 10 seconds.
uint64_t drain(int fd, uint64_t upto, std::string *got, size_t keep)
{
    static char b[1 << 20];
    uint64_t total = 0;
    while (total < upto) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t n = read(fd, b, static_cast<size_t>(std::min<uint64_t>(sizeof b, upto - total)));
        if (n < 0 && errno == EAGAIN) continue;
        // No writer has opened the FIFO yet: the end comes only after one has.
        if (n == 0 && total == 0 && (p.revents & POLLHUP) == 0) continue;
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
        got->append(b, static_cast<size_t>(n));
        if (got->size() > keep && got->size() - keep > sizeof b) got->erase(0, got->size() - keep);
    }
    if (got->size() > keep) got->erase(0, got->size() - keep);
    return total;
}

// Returns the mount point of the cgroup v1 hierarchy that holds controller
// ctl ("cpu", "pids"), or "" when there is none.
fs::path v1mount(const std::string &ctl)
{
    std::ifstream f("/proc/self/mountinfo");
    for (std::string line; std::getline(f, line);) {
        std::istringstream in(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(in), {}};
        auto dash = std::find(w.begin(), w.end(), "-");
        if (dash == w.end() || w.end() - dash < 4 || dash[1] != "cgroup" || w[3] != "/") continue;
        std::istringstream opts(dash[3]);
        for (std::string o; std::getline(opts, o, ',');)
            if (o == ctl) return w[4];
    }
    return {};
}

// A cgroup of the test's own, with limits written into it; removed when
// the test ends. Empty, with why() saying so, where the machine does not
// let the test make one (not root, no such controller, a read-only tree).
class testcgroup {
public:
    testcgroup(const std::string &ctl, const std::vector<std::pair<std::string, std::string>> &limits)
    {
        fs::path at = v1mount(ctl);
        if (at.empty()) {
            reason = "no cgroup v1 hierarchy with the " + ctl + " controller";
            return;
        }
        fs::path d = at / ("recgen-test-" + std::to_string(getpid()));
        if (mkdir(d.c_str(), 0755) != 0) {
            reason = "cannot make a cgroup under " + at.string() + ": " + strerror(errno);
            return;
        }
        dir = d;
        for (const auto &[file, value] : limits) {
            std::ofstream f(d / file);
            f << value << std::flush;
            if (!f) reason = "cannot set " + file + " in " + d.string();
        }
    }
    ~testcgroup()
    {
        if (!dir.empty()) (void)rmdir(dir.c_str());  // empty once recgen has ended
    }
    std::string why() const { return dir.empty() || !reason.empty() ? reason : ""; }
    std::string path() const { return dir.string(); }

private:
    fs::path dir;
    std::string reason;
};

enum limit {
    nolimit,
    cpuquota,  // a cgroup whose CPU quota is one CPU
    onetask,   // a cgroup that holds one task at most (pids.max): no thread starts
};

struct threadscase {
    const char *label;
    const char *threads;  // RECGEN_THREADS, as runopts takes it
    int cpus;
    size_t tasks;  // threads that lay out and write records
    limit lim = nolimit;
};

void PrintTo(const threadscase &c, std::ostream *os) { *os << c.label; }

class Threads : public Run, public testing::WithParamInterface<threadscase> {};

// RECGEN_THREADS sets the threads that write, though never more than the
// CPUs recgen may run on, which a CPU quota cuts too; any other value is no
// error. Where no thread can start, the one there is writes every record.
TEST_P(Threads, AsSet)
{
    const threadscase &c = GetParam();
    runopts o;
    o.cpus = c.cpus;
    o.threads = c.threads;
    std::unique_ptr<testcgroup> group;
    if (c.lim == cpuquota)
        group = std::make_unique<testcgroup>(
            "cpu", std::vector<std::pair<std::string, std::string>>{{"cpu.cfs_period_us", "100000"},
                                                                    {"cpu.cfs_quota_us", "100000"}});
#if defined(RECGEN_SANITIZED) || defined(RECGEN_EMULATOR)
    // A sanitizer's runtime or an emulator starts threads of its own, which
    // the limit refuses too; the refused start is tested in lanes_test.
    if (c.lim == onetask) GTEST_SKIP() << "the sanitizer or emulator needs threads the limit refuses";
#endif
    if (c.lim == onetask)
        group = std::make_unique<testcgroup>(
            "pids", std::vector<std::pair<std::string, std::string>>{{"pids.max", "1"}});
    if (group != nullptr && !group->why().empty()) GTEST_SKIP() << group->why();
    if (group != nullptr) o.cgroups = {group->path()};
    int fd = -1;
    int64_t nents = 4 * recgen::chunkrecs;
    t0 = static_cast<uint32_t>(time(nullptr));
    child ch = fifostart(dir, std::to_string(nents), &fd, o);
    ASSERT_GE(fd, 0);
    std::string got;
    ASSERT_EQ(drain(fd, 100, &got, SIZE_MAX), 100u) << "the records have begun";
    // The main thread and each lane's thread; a sanitizer's own are not counted.
    size_t tasks = 1;
    for (const fs::directory_entry &e : fs::directory_iterator("/proc/" + std::to_string(ch.pid) + "/task"))
        if (slurp(e.path() / "comm").starts_with(recgen::lanethread)) tasks++;
    // A build with the portable probes, or a CPU quota of one, writes with one lane.
    EXPECT_EQ(tasks, recgen::cpusallowed() > 1 ? c.tasks : 1);
    drain(fd, UINT64_MAX, &got, SIZE_MAX);
    close(fd);
    runres r;
    endbin(ch, r);
    t1 = static_cast<uint32_t>(time(nullptr));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts);
    EXPECT_TRUE(fromclock(got, nents));
}

INSTANTIATE_TEST_SUITE_P(Values, Threads,
                         testing::Values(threadscase{"One", "1", 2, 1}, threadscase{"Two", "2", 2, 2},
                                         threadscase{"TwoOnOneCpu", "2", 1, 1},
                                         threadscase{"ChosenOnOneCpu", "", 1, 1},
                                         threadscase{"NotANumber", "two", 1, 1},
                                         threadscase{"TwoUnderAOneCpuQuota", "2", 2, 1, cpuquota},
                                         threadscase{"ChosenUnderAOneCpuQuota", "", 2, 1, cpuquota},
                                         threadscase{"TwoWhereNoThreadStarts", "2", 2, 1, onetask}),
                         bylabel());

// Reads one line from fd, waiting at most 10 s for each byte; "" if none came.
std::string lineof(int fd)
{
    std::string line;
    for (char ch = 0; ch != '\n';) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1 || read(fd, &ch, 1) != 1) return "";
        line += ch;
    }
    return line;
}

// kill -USR1 while records are written: one status line on standard error
// with counts that agree with each other, and the run goes on to the end.
TEST_F(Run, StatusLineOnRequestWhileWriting)
{
    runopts o;
    o.errpipe = true;
    int fd = -1;
    int64_t nents = 200000;
    t0 = static_cast<uint32_t>(time(nullptr));
    child ch = fifostart(dir, std::to_string(nents), &fd, o);
    ASSERT_GE(fd, 0);
    std::string data;
    ASSERT_EQ(drain(fd, 2 << 20, &data, SIZE_MAX), 2u << 20);
    EXPECT_EQ(kill(ch.pid, SIGUSR1), 0);
    std::string status = lineof(ch.err);
    drain(fd, UINT64_MAX, &data, SIZE_MAX);
    close(fd);
    runres r;
    endbin(ch, r);
    t1 = static_cast<uint32_t>(time(nullptr));
    EXPECT_EQ(r.status, 0) << "SIGUSR1 ended the run";
    EXPECT_EQ(r.out, prompts);
    EXPECT_TRUE(fromclock(data, nents));

    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        status, m,
        std::regex(R"((\d+) records, (\d+) bytes \(\d+\.\d [kMG]B\) in \d+:\d\d:\d\d, [0-9.]+ [kMG]?B/s\n)")))
        << status;
    int64_t recs = std::stoll(m[1]);
    EXPECT_GE(recs, recgen::chunkrecs) << "the chunks written before the request are not counted";
    EXPECT_LE(recs, nents);
    EXPECT_EQ(std::stoull(m[2]), recgen::filesize(recs)) << status;
}

// ThreadSanitizer (of LLVM 17 and before) holds a caught signal until the
// call under way returns, and the read of a reply returns only when the
// reply comes: the handler runs late, through no fault of recgen's.
#if defined(__SANITIZE_THREAD__)
constexpr bool latesignals = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool latesignals = true;
#else
constexpr bool latesignals = false;
#endif
#else
constexpr bool latesignals = false;
#endif

// At a prompt too the request is answered, not fatal: nothing is written yet.
TEST_F(Run, StatusLineOnRequestAtAPrompt)
{
    if (latesignals) GTEST_SKIP() << "ThreadSanitizer runs the handler only once the reply is read";
    runopts o;
    o.errpipe = true;
    child c = startbin(dir.string(), o);
    ASSERT_GT(c.pid, 0);
    runres r;
    ASSERT_TRUE(readuntil(c.out, &r.out, "Enter output file name: ", 10));
    EXPECT_EQ(kill(c.pid, SIGUSR1), 0);
    EXPECT_EQ(lineof(c.err), "0 records, 0 bytes (0 B) in 0:00:00, 0 B/s\n");
    t0 = static_cast<uint32_t>(time(nullptr));
    EXPECT_TRUE(sendall(c.in, "s.txt\n3\n"));
    endbin(c, r);
    t1 = static_cast<uint32_t>(time(nullptr));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts);
    EXPECT_TRUE(fromclock(slurp(dir / "s.txt"), 3));
}

// With standard error closed, whatever recgen opens next takes its number:
// the record file, or the descriptor of its own for standard output. A
// status line asked for at the count's prompt must land in neither.
TEST_F(Run, ClosedStandardErrorSendsStatusLinesNowhere)
{
    if (latesignals) GTEST_SKIP() << "ThreadSanitizer runs the handler only once the reply is read";
    runopts o;
    o.nostderr = true;
    child c = startbin(dir.string(), o);
    ASSERT_GT(c.pid, 0);
    runres r;
    ASSERT_TRUE(sendall(c.in, "quiet.txt\n"));
    ASSERT_TRUE(readuntil(c.out, &r.out, "Enter number of records (1000): ", 10));
    // Pending before the reply comes, so handled before any record is written.
    EXPECT_EQ(kill(c.pid, SIGUSR1), 0);
    t0 = static_cast<uint32_t>(time(nullptr));
    EXPECT_TRUE(sendall(c.in, "5\n"));
    endbin(c, r);
    t1 = static_cast<uint32_t>(time(nullptr));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts);
    EXPECT_TRUE(fromclock(slurp(dir / "quiet.txt"), 5));
}

struct floodcase {
    const char *label;
    int endsig;     // sent once standard error is full; 0: the reader speeds up instead
    bool terminal;  // standard error is a terminal that nobody reads, else a pipe
};

void PrintTo(const floodcase &c, std::ostream *os) { *os << c.label; }

class StatusFlood : public Run, public testing::WithParamInterface<floodcase> {};

// Standard error is a pipe or a terminal that nobody reads, the records go
// to a slow reader, and status requests come 0.5 ms apart until standard
// error has no room for a line, then 3000 more. A line that standard error
// cannot take is dropped, or cut: the run goes on untouched to its end, or
// an ending signal ends it. A handler stuck on the full pipe or terminal
// would hold the run, and the ending signals, until the child's deadline
// ended it by SIGALRM. A terminal takes part of a line where it has room
// for less than the whole; poll() reports it writable then all the same.
TEST_P(StatusFlood, AFullStandardErrorHoldsNothingUp)
{
    const floodcase &c = GetParam();
    runopts o;
    int term = -1;  // the terminal's master side, never read
    int probe = -1;
    if (c.terminal) {
        term = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(term, 0);
        ASSERT_TRUE(grantpt(term) == 0 && unlockpt(term) == 0);
        o.errfd = open(ptsname(term), O_RDWR | O_NOCTTY | O_CLOEXEC);
        probe = open(ptsname(term), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(o.errfd, 0);
        ASSERT_GE(probe, 0);
    } else {
        o.errpipe = true;
    }
    int fd = -1;
    int64_t nents = 1000000;
    t0 = static_cast<uint32_t>(time(nullptr));
    child ch = fifostart(dir, std::to_string(nents), &fd, o);
    if (c.terminal) close(o.errfd);
    ASSERT_GE(fd, 0);
    int cap = c.terminal ? 0 : fcntl(ch.err, F_GETPIPE_SZ);
    ASSERT_TRUE(c.terminal || cap > 0);
    std::string data;
    ASSERT_EQ(drain(fd, 4096, &data, SIZE_MAX), 4096u) << "the records have begun";
    // The pipe's own verdict, from a writing end of the test's: no room for
    // another line. The terminal: one byte more, from the test, does not fit.
    if (!c.terminal) {
        probe =
            open(("/proc/" + std::to_string(ch.pid) + "/fd/2").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(probe, 0);
    }
    auto full = [&] {
        if (c.terminal) return write(probe, "x", 1) < 0 && errno == EAGAIN;
        pollfd pf{probe, POLLOUT, 0};
        return poll(&pf, 1, 0) == 0;
    };
    int sent = 0;
    int onfull = -1;  // requests sent since standard error was full
    for (; onfull < 3000 && sent < 200000; sent++) {
        ASSERT_EQ(kill(ch.pid, SIGUSR1), 0);
        timespec gap{0, 500000};
        (void)nanosleep(&gap, nullptr);
        // The slow reader: 1 kB every fourth request.
        if (sent % 4 == 0) {
            ASSERT_EQ(drain(fd, 1024, &data, SIZE_MAX), 1024u) << "the run is held up";
        }
        if (onfull >= 0 || full()) onfull++;
    }
    close(probe);
    ASSERT_GE(onfull, 0) << "the status lines never filled standard error, after " << sent << " requests";
    if (c.endsig != 0) {
        ASSERT_EQ(kill(ch.pid, c.endsig), 0);
    }
    drain(fd, UINT64_MAX, &data, SIZE_MAX);
    close(fd);
    // Standard error, read only now that the run is over: whole lines.
    std::string err;
    if (!c.terminal) {
        for (char b[4096]; ssize_t n = read(ch.err, b, sizeof b);) {
            if (n < 0) break;
            err.append(b, static_cast<size_t>(n));
        }
        close(ch.err);
        ch.err = -1;
    }
    runres r;
    endbin(ch, r);
    if (term >= 0) close(term);
    t1 = static_cast<uint32_t>(time(nullptr));
    EXPECT_EQ(r.out, prompts);
    if (c.endsig == 0) {
        EXPECT_EQ(r.status, 0) << "signal " << r.sig;
        EXPECT_EQ(data.size(), recgen::filesize(nents));
        EXPECT_TRUE(fromclock(data, nents));
    } else {
        EXPECT_EQ(r.sig, c.endsig) << "status " << r.status << ", signal " << r.sig;
        EXPECT_TRUE(data.ends_with("\r\n"));
        EXPECT_TRUE(fromclock(data, nents, true));
    }
    if (c.terminal) return;
    // Every page of the pipe but the last holds lines up to less than one
    // more: the pipe has no room once its last page is begun.
    EXPECT_GE(err.size(), static_cast<size_t>((cap / 4096 - 1) * (4096 - 128)));
    std::regex line(R"(\d+ records, \d+ bytes \([0-9.]+ [kMG]?B\) in \d+:\d\d:\d\d, [0-9.]+ [kMG]?B/s)");
    std::istringstream lines(err);
    size_t nlines = 0;
    for (std::string l; std::getline(lines, l); nlines++) ASSERT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_TRUE(err.ends_with("\n"));
    EXPECT_LT(nlines, static_cast<size_t>(sent)) << "every line went out: the pipe was never full";
}

INSTANTIATE_TEST_SUITE_P(Ends, StatusFlood,
                         testing::Values(floodcase{"ReaderSpeedsUp", 0, false},
                                         floodcase{"Term", SIGTERM, false},
                                         floodcase{"TerminalReaderSpeedsUp", 0, true},
                                         floodcase{"TerminalTerm", SIGTERM, true}),
                         bylabel());

// Ctrl-C at a pipeline reaches the reader too, in the same process group:
// it dies while a chunk is on its way, and the write that fails then is the
// stop's doing. The run ends by the signal, with no failure message.
TEST_F(Run, InterruptOfAPipelineIsAStopNotAFailure)
{
    int pipefd[2];
    int ready[2];
    ASSERT_EQ(pipe(pipefd), 0);
    ASSERT_EQ(pipe(ready), 0);
    pid_t reader = fork();
    if (reader == 0) {
        // Leads the pipeline's group, as a shell makes the first command do.
        (void)setpgid(0, 0);
        (void)signal(SIGINT, SIG_DFL);
        close(pipefd[1]);
        close(ready[0]);
        char b[4096];
        size_t got = 0;
        while (got < sizeof b) {
            ssize_t n = read(pipefd[0], b, sizeof b - got);
            if (n <= 0) _exit(2);
            got += static_cast<size_t>(n);
        }
        (void)!write(ready[1], "r", 1);
        // Reads no more: the rest of the chunk waits, until Ctrl-C.
        for (;;) pause();
    }
    ASSERT_GT(reader, 0);
    (void)setpgid(reader, reader);
    close(pipefd[0]);
    close(ready[1]);
    runopts o;
    o.fd3 = pipefd[1];
    o.group = reader;
    child c = startbin(dir.string(), o);
    close(pipefd[1]);
    ASSERT_GT(c.pid, 0);
    EXPECT_TRUE(sendall(c.in, "/dev/fd/3\n1000000\n"));
    pollfd p{ready[0], POLLIN, 0};
    char r1 = 0;
    ASSERT_TRUE(poll(&p, 1, 10000) == 1 && read(ready[0], &r1, 1) == 1) << "the reader got no records";
    close(ready[0]);
    ASSERT_EQ(kill(-reader, SIGINT), 0);
    runres r;
    endbin(c, r);
    int st = 0;
    ASSERT_EQ(waitpid(reader, &st, 0), reader);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << "the reader did not die of the interrupt";
    EXPECT_EQ(r.sig, SIGINT) << "status " << r.status;
    EXPECT_EQ(r.out, prompts) << "an interrupt is not a write failure";
}

TEST_F(Run, ReaderLeavingTheFifoIsAWriteFailure)
{
    int fd = -1;
    child c = fifostart(dir, "100000000", &fd);
    ASSERT_GE(fd, 0);
    std::string got;
    EXPECT_EQ(drain(fd, 100, &got, 100), 100u);
    close(fd);
    runres r;
    endbin(c, r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.sig, 0) << "recgen must report the lost reader, not die by SIGPIPE";
    EXPECT_EQ(r.out, std::string(prompts) + "Can't write output file (fifo)\n");
}

#ifdef RECGEN_SAMEFD
// Where /dev/fd/N opens the caller's own file description, as on some
// systems, recgen makes it nonblocking for the run only and hands it back
// as it was given: a shell's pipe left nonblocking would fail the next
// program that writes to it.
TEST_F(Run, HandsBackTheDescriptionItWasGiven)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int before = fcntl(p[1], F_GETFL);
    ASSERT_EQ(before & O_NONBLOCK, 0);
    runopts o;
    o.fd3 = p[1];
    o.preload = RECGEN_SAMEFD;
    child c = startbin(dir.string(), o);
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(sendall(c.in, "/dev/fd/3\n100000\n"));
    // The records fill the pipe long before their end, so the run is still
    // writing once the first bytes are here.
    std::string got;
    uint64_t want = recgen::filesize(100000);
    bool writing = false;
    for (char b[65536]; got.size() < want;) {
        pollfd pf{p[0], POLLIN, 0};
        if (poll(&pf, 1, 10000) <= 0) break;
        ssize_t n = read(p[0], b, sizeof b);
        if (n <= 0) break;
        if (got.empty()) writing = (fcntl(p[1], F_GETFL) & O_NONBLOCK) != 0;
        got.append(b, static_cast<size_t>(n));
    }
    runres r;
    endbin(c, r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts);
    EXPECT_EQ(got.size(), want);
    EXPECT_TRUE(writing) << "the description was not the one handed over, or was never made nonblocking";
    EXPECT_EQ(fcntl(p[1], F_GETFL), before) << "the description handed over was left changed";
    close(p[0]);
    close(p[1]);
}
#endif

struct stopcase {
    const char *label;
    int sig;
    bool ignored;  // the signal was ignored when recgen started
};

void PrintTo(const stopcase &c, std::ostream *os) { *os << c.label; }

class Interrupts : public Run, public testing::WithParamInterface<stopcase> {};

// What a run interrupted through its FIFO left: its end, and all it wrote.
struct interrupted {
    runres r;
    std::string data;
};

// Runs recgen writing count records into a FIFO, reads at bytes, sends sig,
// then reads to the end.
interrupted interrupt(const fs::path &dir, const std::string &count, uint64_t at, int sig,
                      const runopts &o = {})
{
    interrupted got;
    fs::remove(dir / "fifo");
    int fd = -1;
    child ch = fifostart(dir, count, &fd, o);
    if (fd < 0) {
        ADD_FAILURE() << "no FIFO reader";
        return got;
    }
    uint64_t total = drain(fd, at, &got.data, SIZE_MAX);
    EXPECT_EQ(total, at) << "the records had not begun";
    EXPECT_EQ(kill(ch.pid, sig), 0);
    total += drain(fd, UINT64_MAX, &got.data, SIZE_MAX);
    close(fd);
    endbin(ch, got.r);
    EXPECT_EQ(total, got.data.size());
    return got;
}

// A signal mid-run, while recgen waits for the reader: the buffer under way
// is finished, so the file holds whole records from the first, and the
// run ends by the signal without a message. An ignored signal changes nothing.
TEST_P(Interrupts, EndOnAWholeRecord)
{
    const stopcase &c = GetParam();
    runopts o;
    o.ignorehup = c.ignored;
    t0 = static_cast<uint32_t>(time(nullptr));
    interrupted got = interrupt(dir, "100000", 100, c.sig, o);
    t1 = static_cast<uint32_t>(time(nullptr));
    EXPECT_EQ(got.r.out, prompts) << "an interrupt is not a write failure";
    if (c.ignored) {
        EXPECT_EQ(got.r.status, 0);
        EXPECT_TRUE(fromclock(got.data, 100000));
    } else {
        EXPECT_EQ(got.r.sig, c.sig) << "exited instead of ending by the signal";
        EXPECT_LT(got.data.size(), recgen::filesize(100000));
        EXPECT_TRUE(got.data.ends_with("\r\n"));
        EXPECT_TRUE(fromclock(got.data, 100000, true));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupts,
                         testing::Values(stopcase{"Int", SIGINT, false}, stopcase{"Term", SIGTERM, false},
                                         stopcase{"Hup", SIGHUP, false},
                                         stopcase{"HupUnderNohup", SIGHUP, true}),
                         bylabel());

// A reader that stops reading holds the chunk under way back for good. A
// second ending signal, of another kind than the first, ends the run at
// once all the same.
TEST_F(Run, ASecondSignalOfAnyKindDoesNotWaitForTheReader)
{
    int fd = -1;
    child ch = fifostart(dir, "100000", &fd);
    ASSERT_GE(fd, 0);
    std::string got;
    ASSERT_EQ(drain(fd, 100, &got, SIZE_MAX), 100u) << "the records had not begun";
    ASSERT_EQ(kill(ch.pid, SIGTERM), 0);
    ASSERT_EQ(kill(ch.pid, SIGINT), 0);
    runres r;
    endbin(ch, r);
    close(fd);
    // Both may be pending at once, and the lower number is taken first.
    EXPECT_TRUE(r.sig == SIGINT || r.sig == SIGTERM) << "status " << r.status << ", signal " << r.sig;
    EXPECT_EQ(r.out, prompts);
}

// Interrupts at many points of a run, with one lane or two: wherever the
// signal comes, the run dies by it and the file is records 1 to n, whole.
// The points are random but the same in every run of the test.
TEST_F(Run, InterruptsAtRandomPointsLeaveWholeRecords)
{
    std::mt19937 pick(20261212);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same points every run
    const int sigs[] = {SIGINT, SIGTERM, SIGHUP};
    for (int k = 0; k < 12; k++) {
        int sig = sigs[pick() % 3];
        runopts o;
        o.cpus = 1 + static_cast<int>(pick() % 2);
        uint64_t at = 1 + pick() % (4 << 20);
        SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(at) + " bytes, " +
                     std::to_string(o.cpus) + " CPUs");
        t0 = static_cast<uint32_t>(time(nullptr));
        interrupted got = interrupt(dir, "200000", at, sig, o);
        t1 = static_cast<uint32_t>(time(nullptr));
        EXPECT_EQ(got.r.sig, sig) << "exited instead of ending by the signal";
        EXPECT_EQ(got.r.out, prompts);
        EXPECT_TRUE(got.data.ends_with("\r\n"));
        EXPECT_TRUE(fromclock(got.data, 200000, true));
    }
}

// The largest count must run to its end, record 2147483647, without the
// record number wrapping. It writes about 85 GB into a FIFO, so it runs in CI.
TEST_F(Run, LargestCountRunsToTheEnd)
{
    if (getenv("CI") == nullptr)
        GTEST_SKIP()
            << "writes all 2147483647 records (85 GB into a FIFO, about 35 s), so it runs only where "
               "CI is set in the environment: CI=1 ctest -R LargestCountRunsToTheEnd";
    runopts o;
    o.deadline = 900;  // far beyond its time in a sanitizer build
    int fd = -1;
    child c = fifostart(dir, "2147483647", &fd, o);
    ASSERT_GE(fd, 0);
    fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    std::string tail;
    uint64_t total = drain(fd, UINT64_MAX, &tail, 64);
    close(fd);
    runres r;
    endbin(c, r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, prompts);

    EXPECT_EQ(total, recgen::filesize(2147483647));
    size_t at = tail.rfind("\r\n", tail.size() - 3);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(tail.substr(at + 2, 11), "2147483647|");
    EXPECT_EQ(tail.size() - at - 2, 40u);
}

}  // namespace

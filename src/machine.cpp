// The parsers behind the probes: plain text in, numbers out, the same on
// every system so that the tests run everywhere.
#include "machine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace recgen {

namespace {

// Reads the start of the file at path into *s; returns false if it cannot.
// Every file read here is a line or a table of a few kilobytes.
bool readsmall(const std::string &path, std::string *s)
{
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    char b[1 << 16];
    size_t n = fread(b, 1, sizeof b, f);
    bool ok = ferror(f) == 0;
    (void)fclose(f);  // read only: nothing to lose
    s->assign(b, n);
    return ok;
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t k; (k = s.find(sep, at)) != std::string::npos; at = k + 1)
        parts.push_back(s.substr(at, k - at));
    parts.push_back(s.substr(at));
    return parts;
}

// Returns s as a whole decimal number, or -1 if it is not one.
long long number(const std::string &s)
{
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(s);
}

// mountinfo writes a blank, a tab, a line feed and a backslash in a path as
// \040, \011, \012 and \134.
std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t k = 0; k < s.size(); k++) {
        bool octal = s[k] == '\\' && k + 3 < s.size() && s.find_first_not_of("01234567", k + 1) >= k + 4;
        if (octal) {
            out += static_cast<char>((s[k + 1] - '0') * 64 + (s[k + 2] - '0') * 8 + (s[k + 3] - '0'));
            k += 3;
        } else {
            out += s[k];
        }
    }
    return out;
}

// Returns the CPUs the quota in the cgroup folder dir allows, or INFINITY
// when it sets none or cannot be read.
double quotain(const std::string &dir, bool v2)
{
    std::string text;
    long long quota = -1;
    long long period = -1;
    if (v2) {
        // "max 100000" or "150000 100000"
        if (!readsmall(dir + "/cpu.max", &text)) return INFINITY;
        std::vector<std::string> f = split(text.substr(0, text.find('\n')), ' ');
        if (f.size() != 2) return INFINITY;
        quota = number(f[0]);
        period = number(f[1]);
    } else {
        // -1 for none
        std::string p;
        if (!readsmall(dir + "/cpu.cfs_quota_us", &text) || !readsmall(dir + "/cpu.cfs_period_us", &p))
            return INFINITY;
        quota = number(text.substr(0, text.find('\n')));
        period = number(p.substr(0, p.find('\n')));
    }
    if (quota <= 0 || period <= 0) return INFINITY;
    return static_cast<double>(quota) / static_cast<double>(period);
}

// Returns the tightest quota over dir and each of its ancestors up to top.
double tightest(std::string dir, const std::string &top, bool v2)
{
    double cpus = INFINITY;
    for (;;) {
        cpus = std::fmin(cpus, quotain(dir, v2));
        if (dir.size() <= top.size()) return cpus;
        dir.erase(dir.rfind('/'));
    }
}

}  // namespace

int runningof(const char *loadavg)
{
    const char *p = loadavg;
    for (int k = 0; k < 3 && p != nullptr; k++) {
        p = strchr(p, ' ');
        if (p != nullptr) p++;
    }
    if (p == nullptr) return -1;
    char *end = nullptr;
    errno = 0;
    long running = strtol(p, &end, 10);
    if (end == p || *end != '/' || errno != 0 || running < 0 || running > INT_MAX) return -1;
    return static_cast<int>(running);
}

int cgroupcpus(const char *root)
{
    std::string groups;
    std::string mounts;
    std::string r = root;
    if (!readsmall(r + "/proc/self/cgroup", &groups) || !readsmall(r + "/proc/self/mountinfo", &mounts))
        return 0;

    // The process's cgroup in the v2 tree and in the v1 tree that holds cpu.
    std::string v2path;
    std::string v1path;
    for (const std::string &line : split(groups, '\n')) {
        std::vector<std::string> f = split(line, ':');
        if (f.size() < 3 || f[2].empty() || f[2][0] != '/') continue;
        std::string path = line.substr(f[0].size() + f[1].size() + 2);  // a path may hold ':'
        if (f[0] == "0" && f[1].empty()) v2path = path;
        for (const std::string &c : split(f[1], ','))
            if (c == "cpu") v1path = path;
    }

    double cpus = INFINITY;
    for (const std::string &line : split(mounts, '\n')) {
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        std::vector<std::string> f = split(line, ' ');
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") dash++;
        if (dash + 3 >= f.size()) continue;
        const std::string &type = f[dash + 1];
        bool v2 = type == "cgroup2";
        bool v1 = false;
        if (type == "cgroup")
            for (const std::string &o : split(f[dash + 3], ','))
                if (o == "cpu") v1 = true;
        const std::string &path = v2 ? v2path : v1path;
        if ((!v2 && !v1) || path.empty()) continue;
        // The mount shows the hierarchy from its root down: inside a
        // container that is the container's own cgroup, and a cgroup
        // outside it cannot be seen there.
        std::string mroot = unescape(f[3]);
        std::string rel;
        if (mroot == "/")
            rel = path == "/" ? "" : path;
        else if (path == mroot || path.starts_with(mroot + "/"))
            rel = path.substr(mroot.size());
        else
            continue;
        std::string top = r + unescape(f[4]);
        cpus = std::fmin(cpus, tightest(top + rel, top, v2));
    }
    if (std::isinf(cpus)) return 0;
    return std::max(1, static_cast<int>(std::fmin(cpus, INT_MAX)));
}

}  // namespace recgen

// Runs the real recgen binary with given replies on its standard input and
// collects what it prints, the way a script driving it would.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

struct runopts {
    std::vector<std::string> args;  // command-line arguments after the program name
    // RLIMIT_FSIZE in bytes. Far above what any test writes into a regular
    // file, so that a slip that runs away fails fast instead of filling the disk.
    long fsizelimit = 64L << 20;
    bool nostdout = false;   // start with standard output closed
    bool nostderr = false;   // start with standard error closed
    bool ignorehup = false;  // start with SIGHUP ignored, as nohup does
    // Run on the first cpus of the CPUs the suite may use, as taskset
    // does; 0: any.
    int cpus = 0;
    // RECGEN_THREADS; null: as many as cpus allows, at most two, so that a
    // busy machine cannot change what the test runs; "": unset, so that
    // recgen chooses.
    const char *threads = nullptr;
    bool errpipe = false;  // standard error into a pipe of the test's, else inherited
    // A descriptor of the test's that recgen gets as its descriptor 3; -1: none.
    int fd3 = -1;
    // A descriptor of the test's that recgen gets as its standard error
    // (a terminal, say); -1: as errpipe says.
    int errfd = -1;
    // Descriptors closed before recgen starts, as `3>&-` closes them.
    std::vector<int> closed;
    // The process group recgen joins, as a shell puts the commands of a
    // pipeline into one; -1: the test's own.
    pid_t group = -1;
    // LD_PRELOAD for recgen; empty: none.
    std::string preload;
    // cgroup folders the child joins before it starts recgen.
    std::vector<std::string> cgroups;
    // Seconds the child may live before SIGALRM ends it, so a hung run ends
    // the test with a failure instead of running into the test timeout.
    unsigned deadline = 30;
};

struct runres {
    int status = -1;  // exit status, or -1 when a signal ended it
    int sig = 0;      // the signal that ended it, or 0 when it exited
    std::string out;  // all of standard output
};

struct child {
    pid_t pid = -1;
    int in = -1;   // recgen's standard input
    int out = -1;  // recgen's standard output
    int err = -1;  // recgen's standard error, with runopts.errpipe
};

// Starts recgen in dir with pipes for its standard input and output.
inline child startbin(const std::string &dir, const runopts &o = {})
{
    (void)signal(SIGPIPE, SIG_IGN);  // the child may end before taking all its input
    int in[2];
    int out[2];
    int err[2] = {-1, -1};
    if (pipe(in) != 0 || pipe(out) != 0 || (o.errpipe && pipe(err) != 0)) return {};
    pid_t pid = fork();
    if (pid == 0) {
        if (o.errpipe) {
            dup2(err[1], 2);
            close(err[0]);
            close(err[1]);
        }
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        if (o.nostdout) close(1);
        if (o.nostderr) close(2);
        if (o.errfd >= 0 && dup2(o.errfd, 2) != 2) _exit(126);
        // Descriptor 3 already, it must still lose its close-on-exec.
        if (o.fd3 >= 0 && (o.fd3 == 3 ? fcntl(3, F_SETFD, 0) != 0 : dup2(o.fd3, 3) != 3)) _exit(126);
        for (int fd : o.closed) (void)close(fd);
        if (o.group >= 0 && setpgid(0, o.group) != 0) _exit(127);
        if (!o.preload.empty() && setenv("LD_PRELOAD", o.preload.c_str(), 1) != 0) _exit(127);
        if (chdir(dir.c_str()) != 0) _exit(120);
        rlimit r{static_cast<rlim_t>(o.fsizelimit), static_cast<rlim_t>(o.fsizelimit)};
        if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(122);
        (void)signal(SIGXFSZ, SIG_DFL);
        (void)signal(SIGPIPE, SIG_DFL);
        (void)signal(SIGHUP, o.ignorehup ? SIG_IGN : SIG_DFL);
        // As a shell leaves them for a job in the foreground, even when the
        // suite runs where they are ignored (started in the background by a
        // script).
        (void)signal(SIGINT, SIG_DFL);
        (void)signal(SIGQUIT, SIG_DFL);
        const char *threads = o.threads != nullptr ? o.threads : o.cpus == 1 ? "1" : "2";
        if (threads[0] == '\0' ? unsetenv("RECGEN_THREADS") != 0 : setenv("RECGEN_THREADS", threads, 1) != 0)
            _exit(124);
        for (const std::string &g : o.cgroups) {
            int fd = open((g + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || write(fd, "0", 1) != 1) _exit(125);
            close(fd);
        }
        if (o.cpus > 0) {
            // The first of the CPUs the suite may use: a taskset around
            // the suite narrows the child too, never widens.
            cpu_set_t mine;
            cpu_set_t set;
            CPU_ZERO(&set);
            if (sched_getaffinity(0, sizeof mine, &mine) != 0) _exit(123);
            for (int k = 0, n = 0; k < CPU_SETSIZE && n < o.cpus; k++)
                if (CPU_ISSET(k, &mine)) {
                    CPU_SET(k, &set);
                    n++;
                }
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(123);
        }
        alarm(o.deadline);  // a pending alarm outlives exec
#ifdef RECGEN_EMULATOR
        // A cross build: recgen runs under the emulator, as the tests do.
        std::vector<char *> argv;
        for (const char *e : {RECGEN_EMULATOR}) argv.push_back(const_cast<char *>(e));
        argv.push_back(const_cast<char *>(RECGEN_BIN));
#else
        std::vector<char *> argv{const_cast<char *>(RECGEN_BIN)};
#endif
        for (const std::string &a : o.args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(121);
    }
    // From both sides, so that a signal to the group finds it either way.
    if (o.group >= 0) (void)setpgid(pid, o.group);
    close(in[0]);
    close(out[1]);
    if (o.errpipe) close(err[1]);
    return {pid, in[1], out[0], err[0]};
}

// Writes all of s to fd; returns false if it could not.
inline bool sendall(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t w = write(fd, s.data() + off, s.size() - off);
        if (w <= 0) return false;
        off += static_cast<size_t>(w);
    }
    return true;
}

// Closes c's standard input, reads the rest of its output into r and waits
// for it to end.
inline void endbin(child &c, runres &r)
{
    close(c.in);
    char b[4096];
    ssize_t n;
    while ((n = read(c.out, b, sizeof b)) > 0) r.out.append(b, static_cast<size_t>(n));
    close(c.out);
    if (c.err >= 0) close(c.err);
    int st = 0;
    waitpid(c.pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.sig = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
}

// Starts recgen in dir with input as its whole standard input; returns once it ended.
inline runres runbin(const std::string &dir, const std::string &input, const runopts &o = {})
{
    child c = startbin(dir, o);
    runres r;
    if (c.pid < 0) return r;
    (void)sendall(c.in, input);
    endbin(c, r);
    return r;
}

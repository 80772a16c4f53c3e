/*
 * Forks one busy-looping child per allowed core and keeps the pids in one list, which the
 * destructor kills and reaps and running() only inspects.
 */
#include "tests/support/cpu_load.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quill::test {

size_t CpuLoad::cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return static_cast<size_t>(CPU_COUNT(&set));
}

CpuLoad::CpuLoad() {
    const pid_t parent = getpid();
    for (size_t i = 0, n = cores(); i < n; ++i) {
        // A failed fork returns -1 and is not recorded, so started() can be below cores().
        const pid_t pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls here: the parent has other threads.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // A parent that died before prctl took effect would never trigger the signal; a
            // changed parent pid reveals that.
            if (getppid() != parent)
                _exit(0);
            volatile unsigned long spins = 0;
            for (;;)
                spins = spins + 1;
        }
        if (pid > 0)
            children_.push_back(pid);
    }
}

CpuLoad::~CpuLoad() {
    // Signals every child before waiting, so none keeps spinning while another is reaped.
    for (pid_t pid : children_)
        kill(pid, SIGKILL);
    for (pid_t pid : children_)
        waitpid(pid, nullptr, 0);
}

size_t CpuLoad::running() const {
    size_t alive = 0;
    for (pid_t pid : children_) {
        // Looks without reaping, so the destructor still owns every pid it kills.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == 0)
            ++alive;
    }
    return alive;
}

}  // namespace quill::test

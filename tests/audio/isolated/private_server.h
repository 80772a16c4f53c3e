// What the isolated cases share: a case run in a forked child of its own, and a private sound
// server that the parent process starts and stops by pid. Header only; each test file that
// includes it gets its own copy in an unnamed namespace.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/scoped_env.h"

namespace quill {
namespace {

constexpr int kCaseSeconds = 90;  // a child still running then is killed: a hang somewhere

// A forked child inherits the failures its parent had recorded for the same test before the
// fork (an earlier case of a table): only those from part `from` on are its own. True when it
// had any. tell: write them to standard error, for a child whose failures reach no listener
// (a death test's child forwards no events); the parent shows it when the exit code is wrong.
inline bool failedSince(int from, bool tell) {
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    bool failed = false;
    for (int i = from; i < result->total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result->GetTestPartResult(i);
        if (!part.failed())
            continue;
        failed = true;
        if (tell)
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                         part.line_number(), part.message());
    }
    std::fflush(stderr);
    return failed;
}

inline int testPartsSoFar() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// Runs body in a forked child that must exit with 0; body's own failures make it exit with 1. The
// parent never touches PortAudio or the VM, so it has no threads to lose in the fork.
#define EXPECT_IN_OWN_PROCESS(body)                           \
    EXPECT_EXIT(                                              \
        {                                                     \
            const int inherited = testPartsSoFar();           \
            alarm(kCaseSeconds);                              \
            body;                                             \
            std::fflush(stdout);                              \
            std::_Exit(failedSince(inherited, true) ? 1 : 0); \
        },                                                    \
        ::testing::ExitedWithCode(0), "")

std::string tempDir() {
    char name[] = "/tmp/quill-devloss-XXXXXX";
    const char* dir = mkdtemp(name);
    if (dir == nullptr)
        return {};
    chmod(dir, 0755);  // the unreadable-file case reads it as another user
    return dir;
}

// A private sound server in a folder of its own, started and stopped by scripts/sound-server.
// The parent process owns it, so that it is stopped whatever becomes of the child.
class PrivateServer {
public:
    PrivateServer() : dir_(tempDir()) {}
    ~PrivateServer() {
        // A killed server leaves its entry in JACK's registry of eight servers for the machine;
        // one of the same name started and ended again takes it back.
        if (!end() && start())
            end();
        command("stop");  // removes the pid file, and kills what is left
        std::filesystem::remove_all(dir_);
    }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    // Also after a kill: the same name again, so clients find it and JACK reclaims the old one.
    bool start() { return !dir_.empty() && command("start"); }
    pid_t pid() const { return pidIn("jackd.pid"); }
    // Ends a running (or hung) server and waits until it has gone: true when it ended by itself,
    // giving back its entry in JACK's registry. Its loop client goes first, as sound-server's stop
    // does it: a server restarted after a kill and asked to end while its loop still runs does not
    // end on its own, so after a while it is killed, and its entry must be reclaimed.
    bool end() const {
        const pid_t server = pid();
        if (server <= 0 || !running(server))
            return false;
        kill(server, SIGCONT);
        const pid_t loop = pidIn("loop.pid");
        if (loop > 0 && running(loop) && kill(loop, SIGTERM) == 0)
            waitGone(loop, 2000);
        kill(server, SIGTERM);
        if (waitGone(server, 3000))
            return true;
        kill(server, SIGKILL);
        waitGone(server, 5000);
        return false;
    }
    // The variables of its env file, for the process that plays through it.
    std::vector<std::pair<std::string, std::string>> environment() const {
        std::vector<std::pair<std::string, std::string>> vars;
        std::ifstream file(dir_ + "/env");
        std::string line;
        while (std::getline(file, line)) {
            const auto eq = line.find('=');
            if (line.rfind("export ", 0) == 0 && eq != std::string::npos)
                vars.emplace_back(line.substr(7, eq - 7), line.substr(eq + 1));
        }
        return vars;
    }

private:
    pid_t pidIn(const char* name) const {
        std::ifstream file(dir_ + "/" + name);
        pid_t pid = -1;
        file >> pid;
        return pid;
    }
    static bool running(pid_t pid) { return kill(pid, 0) == 0; }
    static bool waitGone(pid_t pid, int ms) {
        for (int waited = 0; waited < ms && running(pid); waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !running(pid);
    }
    bool command(const char* what) const {
        // The server must not inherit this process's descriptors: a death test's pipe held open
        // by it would keep the parent waiting for the child's end.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::atoi(entry.path().filename().c_str());
            if (fd > 2)
                fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        const std::string line = std::string(QUILL_SOUND_SERVER) + " " + what + " " + dir_;
        return std::system(line.c_str()) == 0;
    }
    std::string dir_;
};

// The private server's variables, set for this process (and so for its children) while alive.
class ServerEnvironment {
public:
    explicit ServerEnvironment(const PrivateServer& server) {
        for (const auto& [name, value] : server.environment())
            vars_.push_back(std::make_unique<test::ScopedEnv>(name.c_str(), value.c_str()));
    }

private:
    std::vector<std::unique_ptr<test::ScopedEnv>> vars_;
};

}  // namespace
}  // namespace quill

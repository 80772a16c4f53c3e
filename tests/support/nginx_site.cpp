// Starts and stops the nginx test site. Test threads only.
#include "tests/support/nginx_site.h"

#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quill::test {

namespace {

std::string serveScript() {
    // The script is located from the path compiled in, so the source tree must still be there at
    // run time.
    std::string here = __FILE__;  // .../tests/support/nginx_site.cpp
    here.erase(here.rfind('/'));
    return here + "/../net/nginx/serve";
}

// True when a TCP connection to the port succeeds; the probe is closed at once and sends nothing.
bool accepts(const char* address, int port) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &where.sin_addr);
    const bool ok = connect(probe, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    close(probe);
    return ok;
}

}  // namespace

// Blocks until the site answers or the attempts run out. Failure raises nothing: pid_ stays -1 and
// running() is false, so callers must check it before using the site.
NginxSite::NginxSite(long bigBytes) {
    char folder[] = "/tmp/quill-nginx-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return;
    dir_ = folder;
    const std::string script = serveScript();
    const std::string big = std::to_string(bigBytes);
    // A port free when probed may be taken before nginx binds it: try a few.
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        port_ = freeLoopbackPort();
        const std::string port = std::to_string(port_);
        // The script receives the folder, the port and the size of the big file, in that order.
        const char* argv[] = {script.c_str(), dir_.c_str(), port.c_str(), big.c_str(), nullptr};
        pid_t pid;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            continue;
        // Up to 500 polls with 20 ms sleeps give each attempt about 10 seconds to come up.
        for (int wait = 0; wait < 500; ++wait) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;  // nginx gave up, most likely on a taken port
            // Both addresses must answer before the site counts as running, since tests may use
            // either. Only now is pid_ set, which also ends the outer loop.
            if (accepts("127.0.0.1", port_) && accepts("127.0.0.2", port_)) {
                pid_ = pid;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

// Stops and reaps the server before deleting the folder it serves from. The folder is removed even
// when no attempt succeeded.
NginxSite::~NginxSite() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
        const std::string remove = "rm -rf '" + dir_ + "'";
        (void)!system(remove.c_str());
    }
}

std::string NginxSite::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxSite::document(const std::string& path) const {
    // Read from disk without going through nginx, so it can be compared with what a client
    // fetched. A file that cannot be opened gives an empty string.
    std::ifstream in(dir_ + "/docs" + path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string fetchWithCurl(const std::string& url, bool followRedirects) {
    // Curl runs silently for at most 20 seconds and its exit status is not examined: a failed
    // transfer returns whatever arrived, possibly nothing.
    const std::string command =
        std::string("curl -s --max-time 20 ") + (followRedirects ? "-L '" : "'") + url + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::string bytes;
    char buffer[65536];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        bytes.append(buffer, got);
    pclose(pipe);
    return bytes;
}

}  // namespace quill::test

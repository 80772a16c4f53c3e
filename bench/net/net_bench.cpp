// Body throughput of a 10 MB document from nginx on loopback: the loader, curl fetching the same
// document in the same run, and the plainest client possible (poll + recv of 1024 bytes).
#include "net/url_loader.h"

#include "tests/support/nginx_site.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// posix_spawnp takes the environment explicitly; passing this one lets curl inherit the
// benchmark's own.
extern char** environ;

namespace {

constexpr long kDocumentBytes = 10L << 20;

// The server is constructed on the first call and then shared by the benchmarks, so its start-up
// is paid once and they fetch the same document.
quill::test::NginxSite& site() {
    static quill::test::NginxSite served(kDocumentBytes);
    return served;
}

void BM_LoadUrl(benchmark::State& state) {
    if (!site().running()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    const std::string url = site().url("/big.dat");
    // Allocated once outside the timed loop and overwritten by each load; its size is exactly the
    // document's, 10,485,760 bytes, which fits the int32_t length.
    std::vector<uint8_t> data(kDocumentBytes);
    for (auto _ : state) {
        int32_t status = 0;
        const int32_t got =
            quill::Net_LoadUrl("http://127.0.0.1:", url.c_str(), quill::memorySink(data.data()),
                               int32_t(data.size()), 60000, &status);
        if (got != kDocumentBytes || status != 200)
            state.SkipWithError("short load");
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * kDocumentBytes);
}

void BM_Curl(benchmark::State& state) {
    const std::string url = site().url("/big.dat");
    const char* argv[] = {"curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        // posix_spawnp returns an error number rather than -1, hence the test against 0. waitpid
        // runs only after a successful spawn, and status is 0 only if curl exited normally with
        // code 0. Process start-up is part of the time measured.
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || status != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * kDocumentBytes);
}

void BM_PollRecv1024(benchmark::State& state) {
    // With HTTP/1.0 and no keep-alive the server closes the connection after the response, which
    // is what ends the receive loop.
    const std::string request = "GET /big.dat HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    char buffer[1024];
    for (auto _ : state) {
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(site().port()));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(sock, reinterpret_cast<sockaddr*>(&where), sizeof where);
        send(sock, request.data(), request.size(), MSG_NOSIGNAL);
        long total = 0;
        for (;;) {
            pollfd in{sock, POLLIN, 0};
            if (poll(&in, 1, 500) <= 0)
                continue;
            // At most 1024 bytes per poll and recv pair, so the body alone takes at least 10,240
            // rounds.
            const ssize_t got = recv(sock, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            total += got;
        }
        close(sock);
        // total includes the response headers, so a complete load ends above kDocumentBytes; hence
        // less-than, not inequality.
        if (total < kDocumentBytes)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * kDocumentBytes);
}

// Wall time sets the rate, since CPU time would miss waiting on the socket and the work of the
// curl child.
BENCHMARK(BM_LoadUrl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PollRecv1024)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

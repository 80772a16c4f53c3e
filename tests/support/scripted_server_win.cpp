// The scripted peer over Windows Sockets. The caller has started Windows Sockets (the Windows
// test programs' main does). A connected loopback pair stands in for the wake pipe: select on
// Windows waits on sockets only.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/support/loopback_pair_win.h"
#include "tests/support/scripted_server.h"

namespace quill::test {

namespace {

// The cast goes through unsigned so that a handle above 0x7fffffff is zero-extended to SOCKET's
// width rather than sign-extended.
SOCKET handle(int sock) {
    return static_cast<SOCKET>(static_cast<unsigned>(sock));
}

std::string withPort(std::string text, int port) {
    const std::string mark = "{port}";
    // The search resumes where the digits were put, and digits cannot form a new mark, so the loop
    // ends: "a{port}b" with 8080 becomes "a8080b".
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), std::to_string(port));
    return text;
}

sockaddr_in loopback(int port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<u_short>(port));
    return where;
}

// true when sock turns readable within ms (-1: no limit).
bool readable(int sock, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(handle(sock), &set);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    // A timeout (0) and a failed select (-1) both come out as false. An end of stream counts as
    // readable; the recv that follows returns 0.
    return select(0, &set, nullptr, nullptr, ms < 0 ? nullptr : &limit) > 0;
}

}  // namespace

int loopbackPair(int pair[2]) {
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where = loopback(0);
    int size = sizeof where;
    if (bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&where), &size) != 0)
        return -1;
    const SOCKET ours = socket(AF_INET, SOCK_STREAM, 0);
    // No second thread is needed: the handshake completes in the listener's backlog, so connect
    // returns before accept is called.
    if (connect(ours, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
        return -1;
    const SOCKET theirs = accept(listener, nullptr, nullptr);
    closesocket(listener);
    pair[0] = static_cast<int>(ours);
    pair[1] = static_cast<int>(theirs);
    return theirs == INVALID_SOCKET ? -1 : 0;
}

ScriptedServer::ScriptedServer(std::vector<ScriptedResponse> responses, Delivery delivery,
                               const char* address)
    : responses_(std::move(responses)), delivery_(delivery), address_(address) {
    // The pair must exist before the acceptor thread starts, since acceptLoop and pause both wait
    // on wake_[0].
    if (loopbackPair(wake_) != 0)
        abort();
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    listener_ = static_cast<int>(listener);
    sockaddr_in where = loopback(0);
    inet_pton(AF_INET, address, &where.sin_addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener, 64) != 0) {
        fprintf(stderr, "ScriptedServer: error %d\n", WSAGetLastError());
        abort();
    }
    int size = sizeof where;
    // The bind asked for port 0, so the system's choice is read back here; url and the "{port}"
    // replacement depend on it.
    getsockname(listener, reinterpret_cast<sockaddr*>(&where), &size);
    port_ = ntohs(where.sin_port);
    // The thread starts last because it and the workers read listener_ and port_ without a lock.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    // One byte is enough for all threads: nobody receives it, so wake_[0] stays readable and ends
    // the acceptor's select and every pause, running or still to come.
    send(handle(wake_[1]), "x", 1, 0);
    // The acceptor goes first because it alone appends to workers_; once it has ended, the vector
    // can be walked without a lock. The sockets are closed only after the last thread that uses
    // them.
    acceptor_.join();
    for (std::thread& worker : workers_)
        worker.join();
    closesocket(handle(listener_));
    closesocket(handle(wake_[0]));
    closesocket(handle(wake_[1]));
}

std::string ScriptedServer::url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool ScriptedServer::pause(int ms) {
    // An ms of -1 waits without limit, which is how a holdMs of -1 keeps a connection open until
    // the destructor runs.
    return !readable(wake_[0], ms);
}

void ScriptedServer::acceptLoop() {
    for (size_t index = 0;; ++index) {
        fd_set both;
        FD_ZERO(&both);
        FD_SET(handle(listener_), &both);
        FD_SET(handle(wake_[0]), &both);
        // A stop wins over a connection that is ready at the same moment: that one is not
        // accepted.
        if (select(0, &both, nullptr, nullptr, nullptr) <= 0 || FD_ISSET(handle(wake_[0]), &both))
            return;
        const SOCKET connection = accept(handle(listener_), nullptr, nullptr);
        if (connection == INVALID_SOCKET)
            continue;
        workers_.emplace_back(
            [this, connection, index] { serve(static_cast<int>(connection), index); });
    }
}

void ScriptedServer::serve(int connection, size_t index) {
    const SOCKET sock = handle(connection);
    const BOOL on = TRUE;
    // With Nagle's algorithm on, the one-byte sends could be merged into fewer segments.
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // The request ends at its empty line; a client that never sends one gets answered after 2 s.
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!readable(connection, 2000))
            break;
        const int got = recv(sock, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.append(buffer, static_cast<size_t>(got));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Workers may finish reading in any order: if connection 2 is first, the vector grows to
        // three and entries 0 and 1 stay empty until their own workers fill them.
        if (requests_.size() <= index)
            requests_.resize(index + 1);
        requests_[index] = request;
    }
    // With two responses, connection 5 gets entry min(5, 1) = 1. The conditional yields a
    // temporary, which the reference keeps alive until the function returns.
    const ScriptedResponse& script = responses_.empty()
                                         ? ScriptedResponse{}
                                         : responses_[std::min(index, responses_.size() - 1)];
    bool live = true;
    for (size_t i = 0; i < script.chunks.size() && live; ++i) {
        // A stop leaves live true, but the hold after the loop then returns at once, since
        // wake_[0] is still readable.
        if (i > 0 && script.pauseMs > 0 && !pause(script.pauseMs))
            break;
        const std::string chunk = withPort(script.chunks[i], port_);
        if (delivery_ == Delivery::Whole) {
            live = send(sock, chunk.data(), static_cast<int>(chunk.size()), 0) ==
                   static_cast<int>(chunk.size());
        } else {
            // A short pause after each byte, so the client meets them in separate receives.
            for (size_t b = 0; b < chunk.size() && live; ++b) {
                live = send(sock, &chunk[b], 1, 0) == 1;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }
    if (live && script.holdMs != 0)
        pause(script.holdMs);
    closesocket(sock);
}

int freeLoopbackPort() {
    const SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where = loopback(0);
    bind(probe, reinterpret_cast<sockaddr*>(&where), sizeof where);
    int size = sizeof where;
    getsockname(probe, reinterpret_cast<sockaddr*>(&where), &size);
    closesocket(probe);
    return ntohs(where.sin_port);
}

}  // namespace quill::test

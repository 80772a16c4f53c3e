// The scripted peer. Its listener, workers and wake pipe belong to the server object.
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace quill::test {

namespace {

std::string withPort(std::string text, int port) {
    const std::string mark = "{port}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), std::to_string(port));
    return text;
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<ScriptedResponse> responses, Delivery delivery,
                               const char* address)
    : responses_(std::move(responses)), delivery_(delivery), address_(address) {
    if (pipe2(wake_, O_CLOEXEC) != 0)
        abort();
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    inet_pton(AF_INET, address, &where.sin_addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener_, 64) != 0) {
        perror("ScriptedServer");
        abort();
    }
    socklen_t size = sizeof where;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &size);
    port_ = ntohs(where.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    (void)!write(wake_[1], "x", 1);
    acceptor_.join();
    for (std::thread& worker : workers_)
        worker.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string ScriptedServer::url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool ScriptedServer::pause(int ms) {
    pollfd wake{wake_[0], POLLIN, 0};
    return poll(&wake, 1, ms) == 0;
}

void ScriptedServer::acceptLoop() {
    for (size_t index = 0;; ++index) {
        pollfd both[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(both, 2, -1) < 0 || (both[1].revents & POLLIN))
            return;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        workers_.emplace_back([this, connection, index] { serve(connection, index); });
    }
}

void ScriptedServer::serve(int connection, size_t index) {
    const int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The request ends at its empty line; a client that never sends one gets answered after 2 s.
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd in{connection, POLLIN, 0};
        if (poll(&in, 1, 2000) <= 0)
            break;
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.append(buffer, static_cast<size_t>(got));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (requests_.size() <= index)
            requests_.resize(index + 1);
        requests_[index] = request;
    }
    const ScriptedResponse& script = responses_.empty()
                                         ? ScriptedResponse{}
                                         : responses_[std::min(index, responses_.size() - 1)];
    bool live = true;
    for (size_t i = 0; i < script.chunks.size() && live; ++i) {
        if (i > 0 && script.pauseMs > 0 && !pause(script.pauseMs))
            break;
        const std::string chunk = withPort(script.chunks[i], port_);
        if (delivery_ == Delivery::Whole) {
            live = send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(chunk.size());
        } else {
            // A short pause after each byte, so the client meets them in separate receives.
            for (size_t b = 0; b < chunk.size() && live; ++b) {
                live = send(connection, &chunk[b], 1, MSG_NOSIGNAL) == 1;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }
    if (live && script.holdMs != 0)
        pause(script.holdMs);
    close(connection);
}

int freeLoopbackPort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&where), sizeof where);
    socklen_t size = sizeof where;
    getsockname(probe, reinterpret_cast<sockaddr*>(&where), &size);
    close(probe);
    return ntohs(where.sin_port);
}

}  // namespace quill::test

// The scripted peer. Its listener, workers and wake pair belong to the server object; the wake
// pair is a socket pair, since Windows waits on sockets only.
#include "tests/support/scripted_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/support/test_sockets.h"

namespace quill::test {

namespace {

std::string withPort(std::string text, int port) {
    const std::string mark = "{port}";
    // The search resumes where the digits were put, which cannot contain the mark, so every
    // occurrence is replaced and the loop ends.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), std::to_string(port));
    return text;
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<ScriptedResponse> responses, Delivery delivery,
                               const char* address)
    : responses_(std::move(responses)), delivery_(delivery), address_(address) {
    if (socketPair(wake_) != 0)
        abort();
    listener_ = listenOn(address, 0, 64, &port_);
    if (listener_ == -1)
        abort();
    // Started last, because the loop uses the listener and the wake pair set up above.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    // Nothing reads this byte, so wake_[0] stays readable and the single send wakes the accept
    // loop and every paused worker.
    sendSome(wake_[1], "x", 1);
    // The acceptor is joined first because it adds to workers_; after that the list can be walked
    // without a lock. The sockets close once no thread uses them.
    acceptor_.join();
    for (std::thread& worker : workers_)
        worker.join();
    closeSocket(listener_);
    closeSocket(wake_[0]);
    closeSocket(wake_[1]);
}

std::string ScriptedServer::url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// True when the full time passed, false when the destructor's byte cut it short.
bool ScriptedServer::pause(int ms) {
    return firstReadable(&wake_[0], 1, ms) == -1;
}

void ScriptedServer::acceptLoop() {
    for (size_t index = 0;; ++index) {
        const int both[2] = {listener_, wake_[0]};
        // Waits without limit; any result but 0, the listener's place in the array, ends the loop.
        if (firstReadable(both, 2, -1) != 0)
            return;
        const int connection = acceptOne(listener_);
        if (connection == -1)
            continue;
        // Each connection has its own thread, so a slow or held response does not delay the next
        // one.
        workers_.emplace_back([this, connection, index] { serve(connection, index); });
    }
}

void ScriptedServer::serve(int connection, size_t index) {
    // The request ends at its empty line; a client that never sends one gets answered after 2 s.
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (firstReadable(&connection, 1, 2000) == -1)
            break;
        const long got = receiveSome(connection, buffer, sizeof buffer);
        if (got <= 0)
            break;
        request.append(buffer, static_cast<size_t>(got));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Workers may finish out of order: if connection 1 is first, the list grows to two and
        // entry 0 stays empty until its own worker fills it.
        if (requests_.size() <= index)
            requests_.resize(index + 1);
        requests_[index] = request;
    }
    // The last response repeats: with two scripted, the third connection (index 2) gets
    // responses_[1]. An empty list gives a default response.
    const ScriptedResponse& script = responses_.empty()
                                         ? ScriptedResponse{}
                                         : responses_[std::min(index, responses_.size() - 1)];
    bool live = true;
    for (size_t i = 0; i < script.chunks.size() && live; ++i) {
        // Pauses fall between chunks, not before the first, and a stopping server abandons the
        // rest.
        if (i > 0 && script.pauseMs > 0 && !pause(script.pauseMs))
            break;
        const std::string chunk = withPort(script.chunks[i], port_);
        if (delivery_ == Delivery::Whole) {
            live = sendSome(connection, chunk.data(), chunk.size()) == long(chunk.size());
        } else {
            // A short pause after each byte, so the client meets them in separate receives.
            for (size_t b = 0; b < chunk.size() && live; ++b) {
                live = sendSome(connection, &chunk[b], 1) == 1;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }
    // Keeps the connection open after the last chunk, unless the client is gone or the server
    // stops.
    if (live && script.holdMs != 0)
        pause(script.holdMs);
    closeSocket(connection);
}

int freeLoopbackPort() {
    int port = 0;
    // Asks for port 0 so the system picks a free one, then releases it; another process may take
    // it before the caller binds.
    const int probe = listenOn("127.0.0.1", 0, 0, &port);
    closeSocket(probe);
    return port;
}

}  // namespace quill::test

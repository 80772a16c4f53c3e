// A scripted HTTP peer on a loopback address for the client's tests: each accepted connection has
// its request read and recorded, then gets the next scripted response, sent whole or one byte per
// send, with pauses. Runs on threads of its own; stopped and joined by its destructor.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quill::test {

enum class Delivery { Whole, BytePerSend };

struct ScriptedResponse {
    std::vector<std::string> chunks;  // sent in order; "{port}" becomes the server's port
    int pauseMs = 0;                  // before each chunk after the first
    int holdMs = 0;                   // open after the last chunk; -1 until the server stops
};

class ScriptedServer {
public:
    // Connection i gets responses[i], the last one again once they run out.
    explicit ScriptedServer(std::vector<ScriptedResponse> responses,
                            Delivery delivery = Delivery::Whole, const char* address = "127.0.0.1");
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    // "http://<address>:<port>" followed by path.
    std::string url(const std::string& path) const;
    // The request bytes of each connection so far, in order of acceptance.
    std::vector<std::string> requests() const;

private:
    void acceptLoop();
    void serve(int connection, size_t index);
    bool pause(int ms);  // false once the server is stopping

    std::vector<ScriptedResponse> responses_;
    Delivery delivery_;
    std::string address_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A free TCP port on 127.0.0.1 at the moment of asking.
int freeLoopbackPort();

}  // namespace quill::test

// Differential target: the same responses go through Http_Open and the body phase several times,
// once whole and then cut into receives of other sizes, and everything the caller can see must
// come out the same: Http_Open's result, statusCode, location, the request of every connection,
// and, when a body follows, its bytes and the body phase's last result. Any difference aborts.
//
// Input: byte 0 bounds the pieces of the small split (1 to byte 0 + 1 bytes each: 0 is byte by
// byte), byte 1 seeds their sizes and those of a split into pieces of up to 2048 bytes; the rest
// is the responses, one per connection, separated by kResponseSeparator, the last one again once
// they run out (so a redirect can be followed).
//
// The linker wraps the client's two socket-layer calls (see CMakeLists.txt). A connect, to any
// host, gets one end of a fresh socket pair: nothing is resolved and nothing leaves the process.
// Each receive first puts the next piece of that connection's response into the pair when the
// previous one has been taken, or ends the stream once all is sent, and then receives for real.
// So every receive finds data or the end, none ever waits, and each run is reproducible.
#include "net/http_client.h"
#include "net/tpsk_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quill {
namespace {

constexpr std::string_view kResponseSeparator = "|next|";
// Long enough never to run out: every receive finds bytes or the end of the stream at once.
constexpr int32_t kWaitMs = 600000;

// How one run cuts each response into pieces: maxPiece 0 sends it whole.
struct Split {
    uint32_t maxPiece;
    uint32_t seed;
};

struct Connection {
    int client = -1;  // the end the client holds (it closes that one)
    int peer = -1;    // our end: it sends the response and keeps the request
    std::string_view response;
    size_t sent = 0;   // bytes of response sent
    size_t taken = 0;  // bytes of them the client has received
    bool ended = false;
    std::string request;
};

// Everything one run lets the caller see.
struct Outcome {
    int32_t opened = 0;
    int32_t statusCode = 0;
    std::string location;
    bool sockOpen = false;
    std::vector<std::string> requests;  // "host:port" and the request bytes, per connection
    std::string body;                   // only when a body follows
    int32_t bodyResult = 0;             // the body phase's last result
};

// State of the run in progress; the wrapped calls find it here.
struct Run {
    std::vector<std::string_view> responses;
    Split split{};
    uint32_t state = 0;
    std::vector<Connection> connections;
    std::vector<std::string> targets;
};
Run run;

void fail(const char* what) {
    fprintf(stderr, "http_split_fuzz: %s\n", what);
    abort();
}

uint32_t nextRandom() {
    uint32_t& s = run.state;
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    return s;
}

void collectRequest(Connection& c) {
    char bytes[4096];
    for (ssize_t got; (got = recv(c.peer, bytes, sizeof bytes, MSG_DONTWAIT)) > 0;)
        c.request.append(bytes, static_cast<size_t>(got));
}

// Puts the next piece in flight once the client has taken everything sent so far.
void feed(Connection& c) {
    if (c.ended || c.taken < c.sent)
        return;
    size_t piece = c.response.size() - c.sent;
    if (piece == 0) {
        shutdown(c.peer, SHUT_WR);
        c.ended = true;
        return;
    }
    if (run.split.maxPiece != 0 && piece > 1)
        piece = std::min<size_t>(piece, 1 + nextRandom() % run.split.maxPiece);
    if (send(c.peer, c.response.data() + c.sent, piece, MSG_NOSIGNAL) != ssize_t(piece))
        fail("a piece did not fit in the socket pair");
    c.sent += piece;
}

// The newest connection on sock: the client closes each before the next connect, which may
// reuse its number.
Connection* connectionOf(int32_t sock) {
    for (size_t i = run.connections.size(); i-- > 0;)
        if (run.connections[i].client == sock)
            return &run.connections[i];
    return nullptr;
}

Outcome fetch(const Split& split) {
    run.split = split;
    run.state = split.seed * 2654435761u + 1;
    run.connections.clear();
    run.targets.clear();

    HttpRequest* request = new HttpRequest;  // its exact size, so AddressSanitizer sees overruns
    Http_InitRequest(request);
    Outcome out;
    out.opened = Http_Open(request, "http://127.0.0.1:8080/start", kWaitMs);
    out.statusCode = request->statusCode;
    out.location = request->location;
    out.sockOpen = request->sock != -1;
    if (out.opened == HttpBodyFollows) {
        // As the loader reads it: bytes held come first, then receives until the end.
        // Every receive takes at least one byte until the end, so this bounds a phase that ends.
        const size_t bound = run.connections.back().response.size() + 2;
        for (size_t reads = 0;; ++reads) {
            if (reads > bound)
                fail("the body phase did not end");
            out.bodyResult = Http_ReadBody(request, kWaitMs);
            if (request->lineFill > 0)
                out.body.append(request->lineBuffer, static_cast<size_t>(request->lineFill));
            Http_ConsumeBody(request);
            if (out.bodyResult != 0)
                break;
        }
    }
    Http_Close(request);
    delete request;
    for (size_t i = 0; i < run.connections.size(); ++i) {
        Connection& c = run.connections[i];
        collectRequest(c);
        out.requests.push_back(run.targets[i] + "\n" + c.request);
        close(c.peer);
    }
    return out;
}

// Printable form of bytes for the report of a difference.
std::string shown(const std::string& bytes) {
    std::string text;
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            text += static_cast<char>(b);
        } else {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02x", b);
            text += escaped;
        }
    }
    return text;
}

void report(const char* field, const Split& split, const std::string& whole,
            const std::string& pieces) {
    fprintf(stderr, "http_split_fuzz: %s differs between whole and pieces of up to %u bytes", field,
            split.maxPiece);
    fprintf(stderr, " (seed %u)\n  whole:  %s\n  pieces: %s\n", split.seed, shown(whole).c_str(),
            shown(pieces).c_str());
    abort();
}

void compare(const Outcome& whole, const Outcome& other, const Split& split) {
    const auto number = [](int64_t v) {
        return std::to_string(v);
    };
    if (whole.opened != other.opened)
        report("Http_Open's result", split, number(whole.opened), number(other.opened));
    if (whole.statusCode != other.statusCode)
        report("statusCode", split, number(whole.statusCode), number(other.statusCode));
    if (whole.location != other.location)
        report("location", split, whole.location, other.location);
    if (whole.sockOpen != other.sockOpen)
        report("the open connection", split, number(whole.sockOpen), number(other.sockOpen));
    if (whole.requests.size() != other.requests.size())
        report("the number of connections", split, number(whole.requests.size()),
               number(other.requests.size()));
    for (size_t i = 0; i < whole.requests.size(); ++i)
        if (whole.requests[i] != other.requests[i])
            report("a request", split, whole.requests[i], other.requests[i]);
    if (whole.body != other.body)
        report("the body", split, whole.body, other.body);
    if (whole.bodyResult != other.bodyResult)
        report("the body phase's result", split, number(whole.bodyResult),
               number(other.bodyResult));
}

}  // namespace
}  // namespace quill

using namespace quill;

// The client's connect, redirected to a socket pair whose other end serves the next response.
extern "C" int32_t __wrap__ZN5quill18TPSK_ConnectByNameEiPKc(int32_t port, const char* host) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        fail("socketpair failed");
    Connection c;
    c.client = pair[0];
    c.peer = pair[1];
    const size_t index = run.connections.size();
    c.response = run.responses[std::min(index, run.responses.size() - 1)];
    run.connections.push_back(c);
    run.targets.push_back(std::string(host) + ":" + std::to_string(port));
    return pair[0];
}

extern "C" int32_t __real__ZN5quill18TPSK_ReadAvailableEiPviPii(int32_t, void*, int32_t, int32_t*,
                                                                int32_t);

// The client's receive: the next piece first, then the real receive.
extern "C" int32_t __wrap__ZN5quill18TPSK_ReadAvailableEiPviPii(int32_t sock, void* buffer,
                                                                int32_t size, int32_t* received,
                                                                int32_t waitMs) {
    Connection* c = connectionOf(sock);
    if (c == nullptr)
        fail("a receive on a socket no connect returned");
    feed(*c);
    const int32_t got =
        __real__ZN5quill18TPSK_ReadAvailableEiPviPii(sock, buffer, size, received, waitMs);
    c->taken += static_cast<size_t>(*received);
    return got;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // Small pieces as the input asks, and pieces larger than the client's room, which it then
    // takes in parts.
    const Split splits[] = {{data[0] + 1u, data[1]}, {2 * kHttpLineBufferSize, data[1] + 256u}};
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    run.responses.clear();
    for (size_t from = 0;;) {
        const size_t at = text.find(kResponseSeparator, from);
        run.responses.push_back(text.substr(from, at == text.npos ? text.npos : at - from));
        if (at == text.npos)
            break;
        from = at + kResponseSeparator.size();
    }

    const Outcome whole = fetch(Split{0, 0});
    for (const Split& split : splits) {
        const Outcome pieces = fetch(split);
        compare(whole, pieces, split);
    }
    return 0;
}

// The HTTP/1.0 client: the socket side of a fetch. Runs on the caller's thread; every byte it
// holds is inside HttpRequest, and every byte it receives in the header phase goes to the parser.
#include "net/http_client.h"

#include <cstring>

#include "net/socket_system.h"
#include "net/tick.h"
#include "net/tpsk_socket.h"

namespace quill {

namespace {

// One byte of lineBuffer always stays free for the NUL behind the held bytes.
constexpr int32_t kHeaderRoom = kHttpLineBufferSize - 1;

// Writes pieces through one buffer so the request leaves in as few sends as its size allows.
class RequestWriter {
public:
    explicit RequestWriter(int32_t sock) noexcept : sock_(sock) {}
    void add(const char* text) noexcept {
        for (; *text != '\0' && ok_; ++text) {
            if (fill_ == sizeof buffer_)
                flush();
            buffer_[fill_++] = *text;
        }
    }
    bool finish() noexcept {
        flush();
        return ok_;
    }

private:
    void flush() noexcept {
        if (ok_ && fill_ > 0)
            ok_ = TPSK_Write(sock_, buffer_, fill_) == fill_;
        fill_ = 0;
    }
    int32_t sock_;
    int32_t fill_ = 0;
    bool ok_ = true;
    char buffer_[4096];
};

}  // namespace

int32_t Http_SendRequest(int32_t port, const char* host, const char* path,
                         const char* headers) noexcept {
    const int32_t sock = TPSK_ConnectByName(port, host);
    if (sock == -1)
        return -1;
    RequestWriter out(sock);
    out.add("GET");
    out.add(" /");
    if (path != nullptr)
        out.add(path);
    out.add(" HTTP/1.0");
    out.add("\r\n");
    out.add(headers);
    out.add("Host: ");
    out.add(host);
    out.add("\r\n");
    out.add("\r\n");
    if (!out.finish()) {
        sockets::closeSocket(sock);
        return -1;
    }
    return sock;
}

int32_t Http_ReadHeaders(HttpRequest* request, int32_t waitMs) noexcept {
    // Straight into lineBuffer behind the bytes held, where the parser takes them in place.
    char* const space = request->lineBuffer + request->lineFill;
    int32_t received = 0;
    const int32_t got = TPSK_ReadAvailable(request->sock, space, kHeaderRoom - request->lineFill,
                                           &received, waitMs);
    if (got < 0 || received == 0)
        return got;
    int32_t taken = 0;
    return Http_ParseHeaders(request, space, received, &taken);
}

int32_t Http_Open(HttpRequest* request, const char* url, int32_t waitMs) noexcept {
    const int64_t start = tickMs();
    const int32_t wait = waitMs > 0 ? waitMs : 0;
    const int32_t set = Http_SetUrl(request, url);
    if (set < 0)
        return set;

    for (int32_t redirects = 0;; ++redirects) {
        Http_Close(request);
        // Each request's response is parsed from its first byte: what a redirect response
        // delivered with its header section never reaches the next one.
        Http_BeginResponse(request);
        request->sock =
            Http_SendRequest(request->port, request->host, request->path, request->extraHeaders);
        if (request->sock == -1)
            return HttpConnectFailed;
        for (;;) {
            const int64_t left = wait - (tickMs() - start);
            if (left < 0)
                return HttpTimeLimit;
            const int32_t got =
                Http_ReadHeaders(request, left < wait ? static_cast<int32_t>(left) : wait);
            if (got < 0)
                return got;
            if (got != 0)
                break;
        }
        const int32_t next = Http_AfterHeaders(request, redirects);
        if (next != HttpRedirectFollows)
            return next;
    }
}

int32_t Http_ReadBody(HttpRequest* request, int32_t waitMs) noexcept {
    if (request->lineFill > 0)
        return 0;
    int32_t received = 0;
    const int32_t got = TPSK_ReadAvailable(request->sock, request->lineBuffer, kHttpLineBufferSize,
                                           &received, waitMs);
    request->lineFill = received;
    return got;
}

void Http_ConsumeBody(HttpRequest* request) noexcept {
    request->lineFill = 0;
}

int32_t Http_ReadBodyInto(HttpRequest* request, void* to, int32_t size, int32_t* received,
                          int32_t waitMs) noexcept {
    if (request->lineFill > 0) {
        const int32_t k = request->lineFill < size ? request->lineFill : size;
        std::memcpy(to, request->lineBuffer, static_cast<size_t>(k > 0 ? k : 0));
        *received = k > 0 ? k : 0;
        Http_ConsumeBody(request);
        return 0;
    }
    const int32_t want = size < kHttpLineBufferSize ? size : kHttpLineBufferSize;
    return TPSK_ReadAvailable(request->sock, to, want, received, waitMs);
}

void Http_Close(HttpRequest* request) noexcept {
    if (request->sock != -1)
        sockets::closeSocket(request->sock);
    request->sock = -1;
}

}  // namespace quill

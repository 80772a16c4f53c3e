// The socket layer over POSIX sockets. Every call blocks the calling thread; nothing is shared.
#include "net/tpsk_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace quill {

namespace {

// connect, carried through a signal: an interrupted connect goes on in the background, and
// calling connect again would report EALREADY; so wait for it to finish and take its outcome.
int connectWhole(int sock, const sockaddr* target, socklen_t length) noexcept {
    if (connect(sock, target, length) == 0)
        return 0;
    if (errno != EINTR)
        return -1;
    pollfd p{sock, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&p, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return -1;
    int failure = 0;
    socklen_t size = sizeof failure;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &failure, &size) != 0)
        return -1;
    if (failure != 0) {
        errno = failure;
        return -1;
    }
    return 0;
}

}  // namespace

int64_t TPSK_NowMs() noexcept {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int32_t TPSK_Startup() noexcept {
    return 0;  // POSIX sockets need no start-up
}

void TPSK_Cleanup() noexcept {}

int32_t TPSK_ConnectByName(int32_t port, const char* host) noexcept {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int resolved = getaddrinfo(host, nullptr, &hints, &list);
    if (resolved != 0) {
        // The resolver's own error number (EAI_...) stands where Windows would give its last error.
        printf("Could not resolve host. WSA error = %d\n", resolved);
        return -1;
    }
    int32_t sock = -1;
    for (const addrinfo* entry = list; entry != nullptr && sock == -1; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in))
            continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(
            &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
        const uint32_t address = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                                 uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
        sock = TPSK_ConnectToServer(port, address);
    }
    freeaddrinfo(list);
    return sock;
}

int32_t TPSK_ConnectToServer(int32_t port, uint32_t address) noexcept {
    // Close-on-exec, so a process the JVM starts later never inherits a fetch's connection.
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    auto* portBytes = reinterpret_cast<uint8_t*>(&target.sin_port);
    portBytes[0] = static_cast<uint8_t>(port >> 8);
    portBytes[1] = static_cast<uint8_t>(port);
    auto* addressBytes = reinterpret_cast<uint8_t*>(&target.sin_addr);
    addressBytes[0] = static_cast<uint8_t>(address >> 24);
    addressBytes[1] = static_cast<uint8_t>(address >> 16);
    addressBytes[2] = static_cast<uint8_t>(address >> 8);
    addressBytes[3] = static_cast<uint8_t>(address);
    if (connectWhole(sock, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        const int failure = errno;
        close(sock);
        errno = failure;  // the report names the connect failure, not the close
        perror("TPSK_ConnectToServer");
        return -1;
    }
    return sock;
}

int32_t TPSK_Write(int32_t sock, const void* data, int32_t length) noexcept {
    if (length <= 0)
        return 0;
    const auto* next = static_cast<const uint8_t*>(data);
    int32_t left = length;
    while (left > 0) {
        // MSG_NOSIGNAL: a peer that has gone away gives an error here, never SIGPIPE to the JVM.
        const ssize_t sent = send(sock, next, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return SocketWriteFailed;
        next += sent;
        left -= static_cast<int32_t>(sent);
    }
    return length;
}

int32_t TPSK_WaitReadable(int32_t sock, int32_t waitMs) noexcept {
    if (sock < 0)
        return -1;  // poll would skip it and only time out
    // poll, unlike select, serves descriptors above FD_SETSIZE. The clock is read only when a
    // signal cuts a wait short, so the common case (data waiting) costs no clock reading.
    const int32_t wait = waitMs > 0 ? waitMs : 0;
    int64_t deadline = -1;
    for (int32_t left = wait;;) {
        pollfd entry{sock, POLLIN, 0};
        const int ready = poll(&entry, 1, left);
        if (ready >= 0)
            return ready > 0 ? 1 : 0;
        if (errno != EINTR)
            return ready;
        // A signal is no reason to give up early: wait out what is left of the time.
        const int64_t now = TPSK_NowMs();
        if (deadline < 0)
            deadline = now + left;
        left = deadline > now ? static_cast<int32_t>(deadline - now) : 0;
    }
}

int32_t TPSK_ReadAvailable(int32_t sock, void* buffer, int32_t size, int32_t* received,
                           int32_t waitMs) noexcept {
    *received = 0;
    const int32_t ready = TPSK_WaitReadable(sock, waitMs);
    if (ready <= 0)
        return ready;
    ssize_t got;
    do {
        got = recv(sock, buffer, size > 0 ? static_cast<size_t>(size) : 0, 0);
    } while (got < 0 && errno == EINTR);
    if (got == 0)
        return 1;
    if (got < 0)
        return -1;
    *received = static_cast<int32_t>(got);
    return 0;
}

}  // namespace quill

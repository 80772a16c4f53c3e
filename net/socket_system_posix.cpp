// The platform's sockets on POSIX systems: nothing to start or release, errno as the last error.
#include "net/socket_system.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "net/tick.h"

namespace quill::sockets {

namespace {

int32_t startNothing(uint16_t wanted, uint16_t* granted) noexcept {
    *granted = wanted;
    return 0;
}

void releaseNothing() noexcept {}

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

const SocketLibrary kPlatformLibrary = {
    .startup = startNothing,
    .cleanup = releaseNothing,
};

int32_t openTcp() noexcept {
    // Close-on-exec, so a process the JVM starts later never inherits a fetch's connection.
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return sock < 0 ? -1 : sock;
}

int32_t connectTo(int32_t sock, uint16_t port, uint32_t address) noexcept {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    setPortAndAddress(target, port, address);
    return connectWhole(sock, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 ? 0
                                                                                              : -1;
}

void reportLastError(const char* what) noexcept {
    perror(what);
}

void closeSocket(int32_t sock) noexcept {
    const int failure = errno;
    close(sock);
    errno = failure;
}

int32_t resolveIPv4(const char* host, bool (*visit)(void* context, uint32_t address),
                    void* context) noexcept {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // The resolver's own error number (EAI_...) stands where Windows would give its last error.
    const int resolved = getaddrinfo(host, nullptr, &hints, &list);
    if (resolved != 0)
        return resolved;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in))
            continue;
        const auto* bytes = reinterpret_cast<const uint8_t*>(
            &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
        const uint32_t address = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                                 uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
        if (visit(context, address))
            break;
    }
    freeaddrinfo(list);
    return 0;
}

int32_t sendSome(int32_t sock, const void* data, int32_t length) noexcept {
    for (;;) {
        // MSG_NOSIGNAL: a peer that has gone away gives an error here, never SIGPIPE to the JVM.
        const ssize_t sent = send(sock, data, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        return static_cast<int32_t>(sent);
    }
}

int32_t waitReadable(int32_t sock, int32_t waitMs) noexcept {
    // poll, unlike select, serves descriptors above FD_SETSIZE. The clock is read only when a
    // signal cuts a wait short, so the common case (data waiting) costs no clock reading.
    int64_t deadline = -1;
    for (int32_t left = waitMs;;) {
        pollfd entry{sock, POLLIN, 0};
        const int ready = poll(&entry, 1, left);
        if (ready >= 0)
            return ready > 0 ? 1 : 0;
        if (errno != EINTR)
            return ready;
        // A signal is no reason to give up early: wait out what is left of the time.
        const int64_t now = tickMs();
        if (deadline < 0)
            deadline = now + left;
        left = deadline > now ? static_cast<int32_t>(deadline - now) : 0;
    }
}

int32_t receiveSome(int32_t sock, void* buffer, int32_t size) noexcept {
    ssize_t got;
    do {
        got = recv(sock, buffer, static_cast<size_t>(size), 0);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<int32_t>(got);
}

}  // namespace quill::sockets

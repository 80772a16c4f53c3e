// The tests' sockets over POSIX: close-on-exec everywhere, so a child the test starts holds none.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/test_sockets.h"

namespace quill::test {

int socketPair(int pair[2]) {
    return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0 ? 0 : -1;
}

int listenOn(const char* address, int port, int backlog, int* boundPort) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // This lets a fixed port be bound again while connections from an earlier run linger in
    // TIME_WAIT.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t size = sizeof where;
    // A backlog of 0 leaves the socket bound but not listening: the port is taken, yet connections
    // to it are refused. A failed socket() needs no check of its own, because bind then fails on
    // -1.
    if (inet_pton(AF_INET, address, &where.sin_addr) != 1 ||
        bind(sock, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        (backlog > 0 && listen(sock, backlog) != 0) ||
        getsockname(sock, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        perror("listenOn");
        close(sock);
        return -1;
    }
    *boundPort = ntohs(where.sin_port);
    return sock;
}

int acceptOne(int listener) {
    // The flag is set in the accepting call itself, leaving no moment in which a child started by
    // another thread could inherit the socket.
    const int sock = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock >= 0) {
        const int on = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return sock;
}

void closeSocket(int sock) {
    close(sock);
}

long sendSome(int sock, const void* data, size_t length) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default ends
    // the test program.
    return send(sock, data, length, MSG_NOSIGNAL);
}

long receiveSome(int sock, void* buffer, size_t size) {
    return recv(sock, buffer, size, 0);
}

int firstReadable(const int* socks, int count, int ms) {
    std::vector<pollfd> polled;
    for (int i = 0; i < count; ++i)
        polled.push_back({socks[i], POLLIN, 0});
    if (poll(polled.data(), polled.size(), ms) <= 0)
        return -1;
    // Any event counts, not just POLLIN: poll also reports POLLHUP and POLLERR unasked, and a
    // receive then returns without blocking. When several sockets are ready, the lowest index
    // wins.
    for (int i = 0; i < count; ++i)
        if (polled[i].revents != 0)
            return i;
    return -1;
}

std::string refusedConnectionText() {
    return strerror(ECONNREFUSED);
}

int hostNotFoundError() {
    return EAI_NONAME;
}

}  // namespace quill::test

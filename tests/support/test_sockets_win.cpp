// The tests' sockets over Windows Sockets. Windows has no socketpair: the pair is a TCP
// connection on 127.0.0.1.
// winsock2.h before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstdio>

#include "tests/support/test_sockets.h"

namespace quill::test {

namespace {

SOCKET handle(int sock) {
    // Widening by way of unsigned keeps the upper half of a 64-bit SOCKET zero, where a direct
    // cast of a negative int would fill it with ones.
    return static_cast<SOCKET>(static_cast<unsigned>(sock));
}

}  // namespace

int socketPair(int pair[2]) {
    int port = 0;
    const int listener = listenOn("127.0.0.1", 0, 1, &port);
    if (listener == -1)
        return -1;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<u_short>(port));
    const SOCKET ours = socket(AF_INET, SOCK_STREAM, 0);
    const bool connected = connect(ours, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    // The accept is reached only after a successful connect; without a waiting connection it would
    // block for good. The backlog of 1 lets connect finish before anyone accepts.
    const SOCKET theirs = connected ? accept(handle(listener), nullptr, nullptr) : INVALID_SOCKET;
    closeSocket(listener);
    if (theirs == INVALID_SOCKET) {
        closesocket(ours);
        return -1;
    }
    pair[0] = static_cast<int>(ours);
    pair[1] = static_cast<int>(theirs);
    return 0;
}

int listenOn(const char* address, int port, int backlog, int* boundPort) {
    // SO_REUSEADDR is left off here, unlike on POSIX: on Windows it would allow a bind to a port
    // that another socket is using.
    const SOCKET sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<u_short>(port));
    int size = sizeof where;
    if (inet_pton(AF_INET, address, &where.sin_addr) != 1 ||
        bind(sock, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        (backlog > 0 && listen(sock, backlog) != 0) ||
        getsockname(sock, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        // The error is read before closesocket, which may replace the thread's last error.
        fprintf(stderr, "listenOn: Windows Sockets error %d\n", WSAGetLastError());
        closesocket(sock);
        return -1;
    }
    *boundPort = ntohs(where.sin_port);
    return static_cast<int>(sock);
}

int acceptOne(int listener) {
    const SOCKET sock = accept(handle(listener), nullptr, nullptr);
    if (sock == INVALID_SOCKET)
        return -1;
    const BOOL on = TRUE;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<int>(sock);
}

void closeSocket(int sock) {
    closesocket(handle(sock));
}

long sendSome(int sock, const void* data, size_t length) {
    // Windows has no SIGPIPE, so no flag is needed, and SOCKET_ERROR is -1, which fits the
    // declared result. The length has to fit an int.
    return send(handle(sock), static_cast<const char*>(data), static_cast<int>(length), 0);
}

long receiveSome(int sock, void* buffer, size_t size) {
    return recv(handle(sock), static_cast<char*>(buffer), static_cast<int>(size), 0);
}

int firstReadable(const int* socks, int count, int ms) {
    // An fd_set holds FD_SETSIZE sockets, 64 unless defined otherwise, and FD_SET drops those
    // beyond it, so count must stay within that.
    fd_set set;
    FD_ZERO(&set);
    for (int i = 0; i < count; ++i)
        FD_SET(handle(socks[i]), &set);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    if (select(0, &set, nullptr, nullptr, ms < 0 ? nullptr : &limit) <= 0)
        return -1;
    // On return select has left only the ready sockets in the set; the lowest index among them
    // wins.
    for (int i = 0; i < count; ++i)
        if (FD_ISSET(handle(socks[i]), &set))
            return i;
    return -1;
}

std::string refusedConnectionText() {
    char text[256];
    // IGNORE_INSERTS keeps placeholders such as %1 in a system message from being looked up in
    // arguments that are not passed. The text ends in a line break, which the loop below trims; on
    // failure length is 0 and the result is empty.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, WSAECONNREFUSED, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    return std::string(text, length);
}

int hostNotFoundError() {
    return WSAHOST_NOT_FOUND;
}

}  // namespace quill::test

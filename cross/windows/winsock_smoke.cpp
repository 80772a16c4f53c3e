// Windows Sockets under wine against a server on 127.0.0.1 (cross/linux/echo_server.cpp): the
// start-up at version 1.1, the name localhost, connect, select, send, recv, a refused port's
// error number and the close and release.
//
//   winsock_smoke ECHO_PORT REFUSED_PORT     prints "winsock: N passed, N failed"
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int passed = 0, failed = 0;

// A failed check is only counted and printed, so the later steps still run; the totals feed the
// summary line and the exit status.
void check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    // Both operands are int lvalues, so the conditional picks the counter itself and the increment
    // lands on it.
    ++(ok ? passed : failed);
}

// Port and address are stored in network byte order, hence htons and htonl; the port is taken in
// host order.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::printf("usage: winsock_smoke ECHO_PORT REFUSED_PORT\n");
        return 2;
    }
    WSADATA data;
    const int started = WSAStartup(MAKEWORD(1, 1), &data);
    check(started == 0, "WSAStartup(1.1) succeeds");
    // The started test comes first because data is filled in only by a successful start-up.
    check(started == 0 && data.wVersion == MAKEWORD(1, 1), "the version granted is 1.1");

    hostent* host = gethostbyname("localhost");
    // The address bytes contain zeros, so they are compared with memcmp over 4 bytes, already in
    // network order: 127, 0, 0, 1.
    check(host && host->h_addrtype == AF_INET &&
              std::memcmp(host->h_addr_list[0], "\x7f\0\0\x01", 4) == 0,
          "gethostbyname(\"localhost\") is 127.0.0.1");

    SOCKET sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in echo = loopback(std::atoi(argv[1]));
    check(sock != INVALID_SOCKET &&
              connect(sock, reinterpret_cast<sockaddr*>(&echo), sizeof echo) == 0,
          "connect to the echo server");
    const char line[] = "quill over winsock\n";
    // The terminating null stays unsent: sizeof line is 20, so 19 bytes go out.
    check(send(sock, line, sizeof line - 1, 0) == static_cast<int>(sizeof line - 1), "send");
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock, &readable);
    timeval wait{5, 0};
    // Winsock ignores select's first argument. After five seconds without data the result is 0 and
    // the check fails.
    check(select(0, &readable, nullptr, nullptr, &wait) == 1, "select finds the reply readable");
    char reply[64] = {};
    int got = 0;
    // TCP may split the reply, so reads accumulate until 19 bytes are in; an error or a closed
    // connection ends the loop early.
    while (got < static_cast<int>(sizeof line - 1)) {
        // The limit, 63 at first, keeps the last zero byte of reply, which strcmp needs as
        // terminator.
        const int n = recv(sock, reply + got, sizeof reply - 1 - got, 0);
        if (n <= 0)
            break;
        got += n;
    }
    check(got == static_cast<int>(sizeof line - 1) && std::strcmp(reply, line) == 0,
          "recv brings the line back");
    check(closesocket(sock) == 0, "closesocket");

    SOCKET refused = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in closed = loopback(std::atoi(argv[2]));
    const int result = connect(refused, reinterpret_cast<sockaddr*>(&closed), sizeof closed);
    // Read straight after connect, before another call can replace the thread's last error.
    const int error = WSAGetLastError();
    std::printf("     refused connect: WSAGetLastError %d\n", error);
    check(result == SOCKET_ERROR && error == WSAECONNREFUSED, "a refused port gives 10061");
    closesocket(refused);

    check(WSACleanup() == 0, "WSACleanup");
    std::printf("winsock: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

// A one-connection echo server on 127.0.0.1 for the Windows Sockets smoke test: prints
// "ECHO_PORT REFUSED_PORT" (the second is bound and never listens, so a connect to it is refused
// while the server runs), echoes one connection until it closes, and gives up after 60 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

int boundLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

int main() {
    int echoPort = 0, refusedPort = 0;
    const int listener = boundLoopback(echoPort);
    const int refused = boundLoopback(refusedPort);
    if (listener < 0 || refused < 0 || listen(listener, 1) != 0) {
        std::perror("echo_server");
        return 1;
    }
    std::printf("%d %d\n", echoPort, refusedPort);
    std::fflush(stdout);
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 60000) != 1)
        return 1;
    const int client = accept(listener, nullptr, nullptr);
    char buffer[4096];
    pollfd reading{client, POLLIN, 0};
    while (poll(&reading, 1, 60000) == 1) {
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0 || write(client, buffer, static_cast<size_t>(n)) != n)
            break;
    }
    close(client);
    close(listener);
    close(refused);
    return 0;
}

// A small HTTP/1.0 site on 127.0.0.1 for the JNI host's loadURL cases: GET /doc answers 200 with
// 40 numbered lines ("Quillnat loopback document, line N"), any other path 404. One connection
// at a time; it exits when killed, or after 120 s without a request.
//
//   http_serve PORT      prints "ready" once it listens
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: http_serve PORT\n");
        return 2;
    }
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0) {
        std::perror("http_serve");
        return 1;
    }
    std::string document;
    for (int i = 0; i < 40; ++i)
        document += "Quillnat loopback document, line " + std::to_string(i) + "\n";
    std::printf("ready\n");
    std::fflush(stdout);

    pollfd waiting{listener, POLLIN, 0};
    while (poll(&waiting, 1, 120000) == 1) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        // The request line and headers, up to the blank line (or 5 s, or 8 KB).
        std::string request;
        char buffer[1024];
        pollfd reading{client, POLLIN, 0};
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192 &&
               poll(&reading, 1, 5000) == 1) {
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        const bool found = request.rfind("GET /doc ", 0) == 0;
        const std::string body = found ? document : "not here\n";
        const std::string answer =
            std::string(found ? "HTTP/1.0 200 OK" : "HTTP/1.0 404 Not Found") +
            "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        for (size_t sent = 0; sent < answer.size();) {
            const ssize_t n = write(client, answer.data() + sent, answer.size() - sent);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        close(client);
    }
    close(listener);
    return 0;
}

// Probe only (scripts/cross/win64-probe-dll): the socket layer over Windows Sockets, in place of
// net/tpsk_socket.cpp, until the socket seam takes a Windows implementation of its own. Same
// header, same answers. Sockets fit the layer's int32_t: Windows hands out small handle values.
#include <winsock2.h>

#include <cstdio>

#include "net/tpsk_socket.h"

namespace quill {

// Counts from system start, so only the difference between two readings means anything. The 64-bit
// counter does not wrap after 49.7 days as GetTickCount's 32 bits do.
int64_t TPSK_NowMs() noexcept {
    return static_cast<int64_t>(GetTickCount64());
}

int32_t TPSK_Startup() noexcept {
    WSADATA data;
    const int failure = WSAStartup(MAKEWORD(1, 1), &data);
    if (failure != 0) {
        printf("We couldn't find a usable WinSock DLL.\n");
        return failure;
    }
    // WSAStartup can succeed and still settle on another version than the 1.1 asked for. That
    // start has to be undone with WSACleanup before the failure is returned, since each successful
    // start needs its own cleanup.
    if (LOBYTE(data.wVersion) != 1 || HIBYTE(data.wVersion) != 1) {
        printf("We couldn't find a usable WinSock DLL. Most recent is 0x%x\n", data.wVersion);
        WSACleanup();
        return -1;
    }
    return 0;
}

void TPSK_Cleanup() noexcept {
    WSACleanup();
}

// Tries the resolved IPv4 addresses in the resolver's order and returns the first socket that
// connects, or -1 when the name does not resolve, is not IPv4, or no address accepts.
int32_t TPSK_ConnectByName(int32_t port, const char* host) noexcept {
    const hostent* entry = gethostbyname(host);
    if (entry == nullptr) {
        printf("Could not resolve host. WSA error = %d\n", WSAGetLastError());
        return -1;
    }
    if (entry->h_addrtype != AF_INET || entry->h_length < 4)
        return -1;
    for (char** address = entry->h_addr_list; *address != nullptr; ++address) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(*address);
        // The resolver's bytes are in network order, while TPSK_ConnectToServer takes a host-order
        // value and applies htonl itself: 127, 0, 0, 1 becomes 0x7F000001.
        const uint32_t ip = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                            uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
        const int32_t sock = TPSK_ConnectToServer(port, ip);
        if (sock != -1)
            return sock;
    }
    return -1;
}

int32_t TPSK_ConnectToServer(int32_t port, uint32_t address) noexcept {
    const SOCKET sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET)
        return -1;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<u_short>(port));
    target.sin_addr.s_addr = htonl(address);
    if (connect(sock, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        // Read before closesocket, which is a Windows Sockets call too and may replace the last
        // error.
        const int failure = WSAGetLastError();
        closesocket(sock);
        fprintf(stderr, "TPSK_ConnectToServer: Windows Sockets error %d\n", failure);
        return -1;
    }
    return static_cast<int32_t>(sock);
}

int32_t TPSK_Write(int32_t sock, const void* data, int32_t length) noexcept {
    if (length <= 0)
        return 0;
    const char* next = static_cast<const char*>(data);
    // send may accept only part of the data, so the loop goes on from the first unsent byte.
    for (int32_t left = length; left > 0;) {
        const int sent = send(static_cast<SOCKET>(sock), next, left, 0);
        if (sent <= 0)
            return SocketWriteFailed;
        next += sent;
        left -= sent;
    }
    return length;
}

int32_t TPSK_WaitReadable(int32_t sock, int32_t waitMs) noexcept {
    if (sock < 0)
        return -1;
    const int32_t wait = waitMs > 0 ? waitMs : 0;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(sock), &readable);
    // Whole seconds and the rest in microseconds: 1500 ms gives 1 s and 500000 us. A negative wait
    // was raised to 0, which only polls.
    timeval limit{wait / 1000, (wait % 1000) * 1000};
    // Windows Sockets ignores the first argument, the highest descriptor plus one elsewhere.
    const int ready = select(0, &readable, nullptr, nullptr, &limit);
    return ready > 0 ? 1 : ready;
}

int32_t TPSK_ReadAvailable(int32_t sock, void* buffer, int32_t size, int32_t* received,
                           int32_t waitMs) noexcept {
    *received = 0;
    // A timeout returns 0 with *received still 0; data returns 0 with the count set. An orderly
    // close by the peer returns 1 and an error -1.
    const int32_t ready = TPSK_WaitReadable(sock, waitMs);
    if (ready <= 0)
        return ready;
    const int got =
        recv(static_cast<SOCKET>(sock), static_cast<char*>(buffer), size > 0 ? size : 0, 0);
    if (got == 0)
        return 1;
    if (got < 0)
        return -1;
    *received = got;
    return 0;
}

}  // namespace quill

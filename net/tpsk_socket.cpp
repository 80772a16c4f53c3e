// The socket layer: its rules and messages, the same on every platform, over the thin platform
// calls of net/socket_system.h. Every call blocks the calling thread; nothing is shared.
#include "net/tpsk_socket.h"

#include <cstdio>

namespace quill {

namespace {

constexpr uint16_t kWantedVersion = 0x0101;  // 1.1, major number in the low byte

struct Attempt {
    int32_t port;
    int32_t sock;
};

// Tries one resolved address; true once one has accepted, which ends the search.
bool tryAddress(void* context, uint32_t address) noexcept {
    auto* attempt = static_cast<Attempt*>(context);
    attempt->sock = TPSK_ConnectToServer(attempt->port, address);
    return attempt->sock != -1;
}

}  // namespace

int32_t TPSK_StartupWith(const sockets::SocketLibrary& library) noexcept {
    uint16_t granted = 0;
    const int32_t failed = library.startup(kWantedVersion, &granted);
    if (failed != 0) {
        printf("We couldn't find a usable WinSock DLL.\n");
        return failed;
    }
    if (granted != kWantedVersion) {
        printf("We couldn't find a usable WinSock DLL. Most recent is 0x%x\n", granted);
        library.cleanup();
        return -1;
    }
    return 0;
}

int32_t TPSK_Startup() noexcept {
    return TPSK_StartupWith(sockets::kPlatformLibrary);
}

void TPSK_Cleanup() noexcept {
    sockets::kPlatformLibrary.cleanup();
}

int32_t TPSK_ConnectByName(int32_t port, const char* host) noexcept {
    Attempt attempt{port, -1};
    const int32_t failed = sockets::resolveIPv4(host, tryAddress, &attempt);
    if (failed != 0) {
        printf("Could not resolve host. WSA error = %d\n", failed);
        return -1;
    }
    return attempt.sock;
}

int32_t TPSK_ConnectToServer(int32_t port, uint32_t address) noexcept {
    const int32_t sock = sockets::openTcp();
    if (sock == -1)
        return -1;
    if (sockets::connectTo(sock, static_cast<uint16_t>(port), address) != 0) {
        sockets::closeSocket(sock);
        sockets::reportLastError("TPSK_ConnectToServer");
        return -1;
    }
    return sock;
}

int32_t TPSK_Write(int32_t sock, const void* data, int32_t length) noexcept {
    if (length <= 0)
        return 0;
    const auto* next = static_cast<const uint8_t*>(data);
    for (int32_t left = length; left > 0;) {
        const int32_t sent = sockets::sendSome(sock, next, left);
        if (sent <= 0)
            return SocketWriteFailed;
        next += sent;
        left -= sent;
    }
    return length;
}

int32_t TPSK_WaitReadable(int32_t sock, int32_t waitMs) noexcept {
    if (sock < 0)
        return -1;  // no socket: a wait on it could only time out
    return sockets::waitReadable(sock, waitMs > 0 ? waitMs : 0);
}

int32_t TPSK_ReadAvailable(int32_t sock, void* buffer, int32_t size, int32_t* received,
                           int32_t waitMs) noexcept {
    *received = 0;
    const int32_t ready = TPSK_WaitReadable(sock, waitMs);
    if (ready <= 0)
        return ready;
    const int32_t got = sockets::receiveSome(sock, buffer, size > 0 ? size : 0);
    if (got == 0)
        return 1;
    if (got < 0)
        return -1;
    *received = got;
    return 0;
}

}  // namespace quill

// The platform's sockets on Windows: Windows Sockets, started and released by the caller through
// kPlatformLibrary, WSAGetLastError as the last error, closesocket to close.
//
// A SOCKET is a handle the size of a pointer; the socket layer keeps it in 32 bits, which holds
// every handle value Windows hands out (kernel handles carry 32 significant bits).
// winsock2.h before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "net/socket_system.h"

namespace quill::sockets {

namespace {

int32_t startWinsock(uint16_t wanted, uint16_t* granted) noexcept {
    WSADATA data{};
    const int failed = WSAStartup(wanted, &data);
    if (failed != 0)
        return failed;
    *granted = data.wVersion;
    return 0;
}

void releaseWinsock() noexcept {
    WSACleanup();
}

SOCKET handle(int32_t sock) noexcept {
    return static_cast<SOCKET>(static_cast<uint32_t>(sock));
}

}  // namespace

const SocketLibrary kPlatformLibrary = {
    .startup = startWinsock,
    .cleanup = releaseWinsock,
};

int32_t openTcp() noexcept {
    const SOCKET sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET)
        return -1;
    // Not inherited, so a process the JVM starts later never holds a fetch's connection.
    SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
    return static_cast<int32_t>(sock);
}

int32_t connectTo(int32_t sock, uint16_t port, uint32_t address) noexcept {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    setPortAndAddress(target, port, address);
    return connect(handle(sock), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0
               ? 0
               : -1;
}

void reportLastError(const char* what) noexcept {
    // Windows Sockets errors are not errno values, so perror would name the wrong one: the
    // system's own text for WSAGetLastError, without the line end FormatMessage appends.
    const DWORD error = static_cast<DWORD>(WSAGetLastError());
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    if (length == 0)
        length = static_cast<DWORD>(snprintf(text, sizeof text, "error %lu", error));
    fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(length), text);
}

void closeSocket(int32_t sock) noexcept {
    const int failure = WSAGetLastError();
    closesocket(handle(sock));
    WSASetLastError(failure);
}

int32_t resolveIPv4(const char* host, bool (*visit)(void* context, uint32_t address),
                    void* context) noexcept {
    // gethostbyname keeps its answer per thread, so concurrent fetches do not share it.
    const hostent* entry = gethostbyname(host);
    if (entry == nullptr) {
        const int error = WSAGetLastError();
        return error != 0 ? error : WSANO_DATA;
    }
    if (entry->h_addrtype != AF_INET || entry->h_length < 4)
        return 0;
    for (char** item = entry->h_addr_list; *item != nullptr; ++item) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(*item);
        const uint32_t address = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                                 uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
        if (visit(context, address))
            break;
    }
    return 0;
}

int32_t sendSome(int32_t sock, const void* data, int32_t length) noexcept {
    // Windows raises no signal for a vanished peer: the send fails.
    const int sent = send(handle(sock), static_cast<const char*>(data), length, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int32_t waitReadable(int32_t sock, int32_t waitMs) noexcept {
    // Windows' select takes a set of handles, not descriptor numbers: one socket of any value.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle(sock), &readable);
    timeval limit{waitMs / 1000, (waitMs % 1000) * 1000};
    const int ready = select(0, &readable, nullptr, nullptr, &limit);
    if (ready == SOCKET_ERROR)
        return -1;
    return ready > 0 ? 1 : 0;
}

int32_t receiveSome(int32_t sock, void* buffer, int32_t size) noexcept {
    const int got = recv(handle(sock), static_cast<char*>(buffer), size, 0);
    return got == SOCKET_ERROR ? -1 : got;
}

}  // namespace quill::sockets

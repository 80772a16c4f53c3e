// The platform's sockets, one thin call per need of the socket layer, so that the layer's rules
// and messages (net/tpsk_socket.cpp) are the same on every platform. One implementation file per
// platform; every call runs on the caller's thread and keeps no state.
#pragma once

#include <cstdint>

namespace quill::sockets {

// The socket library's start-up and release. A table rather than two functions so that a test
// can hand TPSK_StartupWith a start-up that fails.
struct SocketLibrary {
    // Asks for version `wanted` (major number in the low byte). 0 with the version granted in
    // *granted, or the start-up's own error. Where sockets need no start-up: 0, granted = wanted.
    int32_t (*startup)(uint16_t wanted, uint16_t* granted) noexcept;
    // Gives back one start-up that returned 0.
    void (*cleanup)() noexcept;
};

extern const SocketLibrary kPlatformLibrary;

// Writes port and address into the platform's IPv4 socket address (its sockaddr_in) byte by
// byte, high byte first: network order on any processor. The caller sets the family.
template <typename SocketAddressIn>
void setPortAndAddress(SocketAddressIn& target, uint16_t port, uint32_t address) noexcept {
    auto* portBytes = reinterpret_cast<uint8_t*>(&target.sin_port);
    portBytes[0] = static_cast<uint8_t>(port >> 8);
    portBytes[1] = static_cast<uint8_t>(port);
    auto* addressBytes = reinterpret_cast<uint8_t*>(&target.sin_addr);
    addressBytes[0] = static_cast<uint8_t>(address >> 24);
    addressBytes[1] = static_cast<uint8_t>(address >> 16);
    addressBytes[2] = static_cast<uint8_t>(address >> 8);
    addressBytes[3] = static_cast<uint8_t>(address);
}

// A blocking IPv4 TCP socket, not inherited by processes started later. The socket, or -1.
int32_t openTcp() noexcept;
// Connects sock to address (most significant byte first) on port. 0, or -1 with the cause kept
// as the last error for reportLastError.
int32_t connectTo(int32_t sock, uint16_t port, uint32_t address) noexcept;
// Prints "<what>: <the system's text for the last error>\n" on standard error.
void reportLastError(const char* what) noexcept;
// Closes sock; the last error stays what it was, so a report after the close still names the
// failure that led to it.
void closeSocket(int32_t sock) noexcept;

// Calls visit with each IPv4 address of host in the resolver's order (most significant byte
// first) until it returns true. 0 once resolved, or the error number the resolution gave.
int32_t resolveIPv4(const char* host, bool (*visit)(void* context, uint32_t address),
                    void* context) noexcept;

// One send of at most length bytes, carried through signals; a vanished peer is an error, never
// a signal. The count sent, or 0 or less on failure.
int32_t sendSome(int32_t sock, const void* data, int32_t length) noexcept;
// Waits at most waitMs (0 or more) for sock to become readable, the whole wait even across
// signals. 1 readable (data, end of stream or an error), 0 when the wait ran out, negative when
// the wait failed.
int32_t waitReadable(int32_t sock, int32_t waitMs) noexcept;
// One receive of at most size bytes (0 or more), carried through signals. The count, 0 when the
// peer has closed, negative on an error.
int32_t receiveSome(int32_t sock, void* buffer, int32_t size) noexcept;

}  // namespace quill::sockets

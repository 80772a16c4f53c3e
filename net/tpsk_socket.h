// The socket layer: blocking IPv4 TCP connections to a host given by name, whole-buffer writes
// and receives bounded in milliseconds. No state of its own; any thread, one socket per caller.
#pragma once

#include <cstdint>

#include "base/error_codes.h"
#include "net/socket_system.h"

namespace quill {

// A send that returned 0 or less. The client reports it as HttpConnectFailed, so it never
// reaches Java.
inline constexpr int32_t SocketWriteFailed = -2147483639;  // 0x80000009

// Readies the platform's socket library, asking for version 1.1. 0 when it is ready (always, on
// POSIX systems); otherwise start-up's error, or -1 when another version was granted (the library
// is then released again), each with its message on standard output.
int32_t TPSK_Startup() noexcept;
// TPSK_Startup over the given library, so that a test can put in a start-up that fails.
int32_t TPSK_StartupWith(const sockets::SocketLibrary& library) noexcept;
// Gives back one successful TPSK_Startup.
void TPSK_Cleanup() noexcept;

// Resolves host (IPv4, in the resolver's order) and connects to the first address that accepts.
// Returns the connected socket, or -1. Prints "Could not resolve host..." when the name does not
// resolve, and one perror report per refused address.
int32_t TPSK_ConnectByName(int32_t port, const char* host) noexcept;
// Connects to an IPv4 address (most significant byte first) on port's low 16 bits.
// Returns the connected socket, or -1 with the socket closed and a perror report.
int32_t TPSK_ConnectToServer(int32_t port, uint32_t address) noexcept;

// Sends all length bytes. Returns length, SocketWriteFailed, or 0 when length is 0 or less.
int32_t TPSK_Write(int32_t sock, const void* data, int32_t length) noexcept;
// 1 when sock is readable (data, end of stream or an error waiting), 0 when waitMs ran out,
// negative when the wait itself failed. A negative waitMs waits as 0.
int32_t TPSK_WaitReadable(int32_t sock, int32_t waitMs) noexcept;

// Waits up to waitMs and receives once, at most size bytes. 0 with *received set (possibly 0
// when nothing arrived in time), 1 when the peer has closed, negative on a socket error.
int32_t TPSK_ReadAvailable(int32_t sock, void* buffer, int32_t size, int32_t* received,
                           int32_t waitMs) noexcept;

}  // namespace quill

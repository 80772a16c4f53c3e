// The tests' own sockets, for the peers they run against the socket layer (the scripted server, a
// connected pair): plain TCP over the platform's API, independent of the library's socket seam so
// that a fault there cannot hide in the peer. One implementation file per platform
// (test_sockets_posix.cpp, test_sockets_win.cpp). A socket is an int, as the socket layer hands
// them out; -1 is none. On Windows the program's main has started Windows Sockets.
#pragma once

#include <cstddef>
#include <string>

namespace quill::test {

// A connected pair of stream sockets: pair[0] and pair[1] are the two ends. 0, or -1.
int socketPair(int pair[2]);
// A TCP socket listening on the IPv4 address (dotted text) at port (0: any free one), with
// *port set to the port it has; -1 with the system's reason printed.
int listenOn(const char* address, int port, int backlog, int* boundPort);
// The next connection of listener, with Nagle's delay off; -1 on failure.
int acceptOne(int listener);
void closeSocket(int sock);
// One send or receive; the count, or 0 or less (end of stream, failure). A vanished peer is a
// failure, never a signal.
long sendSome(int sock, const void* data, size_t length);
long receiveSome(int sock, void* buffer, size_t size);
// The index of the first of socks[0..count) that turns readable within ms (-1: no limit); -1
// when none did or the wait failed.
int firstReadable(const int* socks, int count, int ms);

// How the socket layer names these failures on this platform: the system's text for a refused
// connection, and the number the resolver gives for a name that cannot exist.
std::string refusedConnectionText();
int hostNotFoundError();

}  // namespace quill::test

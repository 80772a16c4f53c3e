// The Windows test programs' main: Windows Sockets stay started for the whole run, as a JVM's
// process would have them, so that tests reach the socket layer without a fetch around it.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    WSADATA data{};
    if (const int failed = WSAStartup(MAKEWORD(2, 2), &data); failed != 0) {
        fprintf(stderr, "WSAStartup failed: %d\n", failed);
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    WSACleanup();
    return result;
}

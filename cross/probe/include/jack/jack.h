// Probe only (scripts/cross/win64-probe-dll): Windows has no JACK server to watch, so a watcher
// never opens. PortAudio's Windows build has no JACK host API, so the watch is never asked for.
#pragma once

typedef struct jack_client jack_client_t;
typedef int jack_status_t;
enum { JackNoStartServer = 1 };

inline jack_client_t* jack_client_open(const char*, int, jack_status_t*) {
    return nullptr;
}
inline void jack_on_shutdown(jack_client_t*, void (*)(void*), void*) {}
inline int jack_client_close(jack_client_t*) {
    return 0;
}

/*
 * A shared atomic count links the two halves: refuseWatcherOpens sets it, and jack_client_open
 * draws on it to fail a watcher open. An open not refused has its variable arguments unpacked and
 * passed on to libjack.
 */
#include "tests/audio/isolated/refused_watcher.h"

#include <dlfcn.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

namespace quill::test {
namespace {

std::atomic<int> gRefusals{0};

bool takeRefusal() {
    int left = gRefusals.load();
    // A failed exchange reloads left, so racing threads cannot take the same refusal. From 2, two
    // calls return true and the third sees 0; a negative count stays as it is.
    while (left != 0 && !gRefusals.compare_exchange_weak(left, left < 0 ? left : left - 1)) {
    }
    return left != 0;
}

}  // namespace

void refuseWatcherOpens(int count) {
    gRefusals.store(count);
}

}  // namespace quill::test

// libjack reads the options' arguments in this order, each only when its option is given; the
// ones passed on beyond those are never read.
extern "C" jack_client_t* jack_client_open(const char* name, jack_options_t options,
                                           jack_status_t* status, ...) {
    using Open = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);
    // RTLD_NEXT skips this definition; calling the name directly would recurse.
    static const auto libjack = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "jack_client_open"));
    // The name is tested first, so other clients use up no refusal.
    if (name != nullptr && std::strcmp(name, "quillnat-watch") == 0 && quill::test::takeRefusal()) {
        if (status != nullptr)
            *status = static_cast<jack_status_t>(JackFailure | JackServerError);
        return nullptr;
    }
    // Filled without gaps: JackServerName with JackLoadInit takes extra[0] and extra[1], and the
    // rest stay null.
    const char* extra[4] = {};
    int given = 0;
    va_list args;
    va_start(args, status);
    for (const int option : {JackServerName, JackLoadName, JackLoadInit, JackSessionID})
        if ((options & option) != 0)
            extra[given++] = va_arg(args, const char*);
    va_end(args);
    return libjack(name, options, status, extra[0], extra[1], extra[2], extra[3]);
}

// The sound-system watch where there is nothing to watch (Windows: PortAudio's host APIs talk to
// the system's own audio service, with no server of the library's to lose and no configuration
// file to check). The configuration is usable, no server is known, and PortAudio may always be
// terminated; a device that vanishes is still bounded by the bounded calls.
#include "audio/sound_system_watch.h"

namespace quill {

int soundConfigurationUsable() noexcept {
    return 0;
}

void startSoundServerWatch() noexcept {}

void refreshSoundServerWatch() noexcept {}

void stopSoundServerWatch() noexcept {}

uint32_t liveSoundServerGeneration() noexcept {
    return 0;
}

bool soundServerGone(uint32_t) noexcept {
    return false;
}

uint32_t soundClientsFreed() noexcept {
    return 0;
}

bool soundClientsAboutToBeFreed(AskServer) noexcept {
    return false;
}

bool portAudioMayTerminate() noexcept {
    return true;
}

bool closeEnginesAtExitWanted() noexcept {
    return false;
}

}  // namespace quill

// Probe only (scripts/cross/win64-probe-dll): Windows has no ALSA, so the configuration check
// finds a configuration that names pcm.default, as if it were not there to check. Goes away with
// the sound-system seam, whose Windows side leaves the check out.
#pragma once

typedef struct snd_config snd_config_t;

inline int snd_config_update_ref(snd_config_t** top) {
    *top = nullptr;
    return 0;
}
inline int snd_config_search(snd_config_t*, const char*, snd_config_t** node) {
    *node = nullptr;
    return 0;
}
inline int snd_config_unref(snd_config_t*) {
    return 0;
}

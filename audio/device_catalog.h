// The sound system's devices as PortAudio lists them, each under an identifier that stays the same
// while the device exists (PortAudio's index does not: it changes whenever the list is read
// again), and the choice of a device pair by those identifiers. Java threads only, under the
// lifecycle lock; PortAudio's part runs on a bounded call's thread.
#pragma once

#include <portaudio.h>

#include <cstdint>

#include "audio/audio_device.h"

namespace quill {

// Texts longer than this are cut at a character boundary; the ordinal keeps cut names apart.
inline constexpr int32_t kDeviceTextBytes = 160;
// host API, "/", name, "#", an ordinal of up to 10 digits, NUL.
inline constexpr int32_t kDeviceIdBytes = 2 * kDeviceTextBytes + 12;
// More than any sound system lists; devices past it are left out of the catalog.
inline constexpr int32_t kMaxCatalogDevices = 256;

struct CatalogEntry {
    char id[kDeviceIdBytes];  // hostApi "/" name "#" ordinal among entries of that pair
    char name[kDeviceTextBytes];
    char hostApi[kDeviceTextBytes];
    int32_t maxOutputChannels;
    int32_t maxInputChannels;
    double defaultSampleRate;  // Hz
    bool defaultOutput;        // the host's default output device (PortAudio's default host)
    bool defaultInput;
    PaDeviceIndex index;  // PortAudio's index when the catalog was read
};

// A zero-filled record of about 170 KB: made with new (std::nothrow), never on a stack.
struct DeviceCatalog {
    int32_t count;
    CatalogEntry entries[kMaxCatalogDevices];
};

// Java thread, PortAudio initialised, lifecycle lock held. Fills catalog from PortAudio's device
// list on a bounded call's thread; NoError, or DeviceUnavailable when the list did not come within
// an engine call's bound, or the code of PortAudio's own error.
[[nodiscard]] int32_t readCatalog(DeviceCatalog& catalog) noexcept;

// Any thread. Gives entries [0, count) their identifiers from hostApi and name: the ordinal counts
// the earlier entries of the same pair, so two identical devices differ and a device keeps its
// identifier while those before it stay.
void nameEntries(DeviceCatalog& catalog) noexcept;

// Any thread. The catalog as Java reads it: per entry seven NUL-terminated UTF-8 fields (id, name,
// host API, output channels, input channels, default rate, flags: "o" default output, "i" default
// input), written into out while they fit. Returns the bytes the whole catalog needs; out holds
// it all when that is at most capacity.
[[nodiscard]] int32_t encodeCatalog(const DeviceCatalog& catalog, uint8_t* out,
                                    int32_t capacity) noexcept;

// Any thread. The index of the entry named id (length bytes, not NUL-terminated) that has
// channels in the direction asked for; InvalidDeviceId when none is.
enum class Direction { Output, Input };
[[nodiscard]] int32_t findEntry(const DeviceCatalog& catalog, const char* id, int32_t length,
                                Direction direction, PaDeviceIndex& index) noexcept;

// What a chosen device is made of: an identifier per direction, null for the default device.
struct DeviceChoice {
    const char* outputId;
    int32_t outputLength;
    const char* inputId;
    int32_t inputLength;
};

// Java thread, lifecycle lock held. A device as createDefaultDevice makes it, on the chosen pair
// resolved to PortAudio's current indices; null and code negative when it cannot be had
// (InvalidDeviceId for an identifier no device has now, DeviceUnavailable when the sound system
// does not answer, InsufficientMemory).
[[nodiscard]] AudioDevice* createChosenDevice(const DeviceChoice& choice, int32_t& code) noexcept;

}  // namespace quill

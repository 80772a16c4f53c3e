// The device catalog: PortAudio's device list read on a bounded call's thread, the identifiers,
// the encoding Java reads, and the device made on a chosen pair. Java threads only.
#include "audio/device_catalog.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/bounded_call.h"
#include "audio/pa_errors.h"
#include "audio/pa_guard.h"
#include "base/error_codes.h"

namespace quill {
namespace {

// Copies text into a field of kDeviceTextBytes, cut before a UTF-8 continuation byte so that a
// cut name stays valid text.
void copyText(char (&to)[kDeviceTextBytes], const char* text) noexcept {
    size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n >= sizeof to) {
        n = sizeof to - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    if (n > 0)
        std::memcpy(to, text, n);
    to[n] = '\0';
}

// The catalog handed to the bounded call, held by the caller and the call: whichever lets go
// last frees it, so a call that answers after its caller gave up still writes into valid memory.
struct CatalogJob {
    DeviceCatalog catalog;
    PaError result;
    std::atomic<int32_t> refs;
};

void letGo(CatalogJob* job) noexcept {
    if (job->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete job;
}

// A bounded call's thread. Never blocks: PortAudio answers from the list it read at start-up.
PaError fill(DeviceCatalog& catalog) noexcept {
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0)
        return count;
    const PaDeviceIndex defaultOutput = Pa_GetDefaultOutputDevice();
    const PaDeviceIndex defaultInput = Pa_GetDefaultInputDevice();
    catalog.count = 0;
    for (PaDeviceIndex i = 0; i < count && catalog.count < kMaxCatalogDevices; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr)
            continue;
        const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
        CatalogEntry& e = catalog.entries[catalog.count++];
        copyText(e.name, info->name);
        copyText(e.hostApi, host != nullptr ? host->name : "");
        e.maxOutputChannels = info->maxOutputChannels;
        e.maxInputChannels = info->maxInputChannels;
        e.defaultSampleRate = info->defaultSampleRate;
        e.defaultOutput = i == defaultOutput;
        e.defaultInput = i == defaultInput;
        e.index = i;
    }
    return paNoError;
}

// Appends a field and its NUL while it fits; counts it either way.
void put(uint8_t* out, int32_t capacity, int32_t& used, const char* text) noexcept {
    const auto n = static_cast<int32_t>(std::strlen(text)) + 1;
    if (used <= capacity - n)
        std::memcpy(out + used, text, static_cast<size_t>(n));
    used += n;
}

bool sameId(const CatalogEntry& e, const char* id, int32_t length) noexcept {
    return static_cast<int32_t>(std::strlen(e.id)) == length && std::memcmp(e.id, id, length) == 0;
}

}  // namespace

int32_t readCatalog(DeviceCatalog& catalog) noexcept {
    auto* job = new (std::nothrow) CatalogJob();
    if (job == nullptr)
        return InsufficientMemory;
    job->refs.store(2, std::memory_order_relaxed);
    const BoundedOutcome outcome = runBounded(
        [job] {
            const PaError err = fill(job->catalog);
            job->result = err;
            letGo(job);
            return err;
        },
        kEngineCallBoundMs);
    int32_t code = DeviceUnavailable;
    if (outcome.refused) {
        letGo(job);  // the call never ran, so never let go of its hold
    } else if (!outcome.timedOut) {
        code = fromPaError(outcome.result);
        if (code == NoError) {
            std::memcpy(&catalog, &job->catalog, sizeof catalog);
            nameEntries(catalog);
        }
    }
    letGo(job);
    return code;
}

void nameEntries(DeviceCatalog& catalog) noexcept {
    for (int32_t i = 0; i < catalog.count; ++i) {
        CatalogEntry& e = catalog.entries[i];
        int32_t ordinal = 0;
        for (int32_t j = 0; j < i; ++j) {
            const CatalogEntry& before = catalog.entries[j];
            if (std::strcmp(before.name, e.name) == 0 &&
                std::strcmp(before.hostApi, e.hostApi) == 0)
                ++ordinal;
        }
        // Made beside the entry, not in it: its other fields are what the id is made of.
        char id[sizeof e.id];
        std::snprintf(id, sizeof id, "%s/%s#%d", e.hostApi, e.name, static_cast<int>(ordinal));
        std::memcpy(e.id, id, sizeof id);
    }
}

int32_t encodeCatalog(const DeviceCatalog& catalog, uint8_t* out, int32_t capacity) noexcept {
    int32_t used = 0;
    for (int32_t i = 0; i < catalog.count; ++i) {
        const CatalogEntry& e = catalog.entries[i];
        char number[32];
        put(out, capacity, used, e.id);
        put(out, capacity, used, e.name);
        put(out, capacity, used, e.hostApi);
        std::snprintf(number, sizeof number, "%d", static_cast<int>(e.maxOutputChannels));
        put(out, capacity, used, number);
        std::snprintf(number, sizeof number, "%d", static_cast<int>(e.maxInputChannels));
        put(out, capacity, used, number);
        std::snprintf(number, sizeof number, "%.17g", e.defaultSampleRate);
        put(out, capacity, used, number);
        const char* flags =
            e.defaultOutput ? (e.defaultInput ? "oi" : "o") : (e.defaultInput ? "i" : "");
        put(out, capacity, used, flags);
    }
    return used;
}

int32_t findEntry(const DeviceCatalog& catalog, const char* id, int32_t length, Direction direction,
                  PaDeviceIndex& index) noexcept {
    for (int32_t i = 0; i < catalog.count; ++i) {
        const CatalogEntry& e = catalog.entries[i];
        if (!sameId(e, id, length))
            continue;
        const int32_t channels =
            direction == Direction::Output ? e.maxOutputChannels : e.maxInputChannels;
        if (channels <= 0)
            return InvalidDeviceId;
        index = e.index;
        return NoError;
    }
    return InvalidDeviceId;
}

AudioDevice* createChosenDevice(const DeviceChoice& choice, int32_t& code) noexcept {
    AudioDevice* device = createDefaultDevice();
    if (device == nullptr) {
        code = DeviceUnavailable;
        return nullptr;
    }
    code = NoError;
    if (choice.outputId == nullptr && choice.inputId == nullptr)
        return device;
    auto* catalog = new (std::nothrow) DeviceCatalog();
    code = catalog != nullptr ? readCatalog(*catalog) : InsufficientMemory;
    PaDeviceIndex output = paNoDevice, input = paNoDevice;
    if (code == NoError && choice.outputId != nullptr)
        code = findEntry(*catalog, choice.outputId, choice.outputLength, Direction::Output, output);
    if (code == NoError && choice.inputId != nullptr)
        code = findEntry(*catalog, choice.inputId, choice.inputLength, Direction::Input, input);
    delete catalog;
    if (code != NoError) {
        deleteDevice(device);
        return nullptr;
    }
    chooseDevices(*device, output, input);
    return device;
}

}  // namespace quill

// The device catalog: identifiers, the encoding Java reads and the lookup by identifier on small
// catalogs of their own; then the headless sound server's real list, and devices made on it.
#include "audio/device_catalog.h"

#include <portaudio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/pa_guard.h"
#include "audio/sound_system_watch.h"
#include "base/error_codes.h"

namespace quill {
namespace {

// A row holds only what the tests vary: catalogOf adds the rate and the index, and nameEntries the
// identifier.
struct Row {
    const char* hostApi;
    const char* name;
    int32_t outputs, inputs;
};

// Builds a catalog by hand, in row order, so the identifier, lookup and encoding tests need no
// PortAudio and no sound server.
std::unique_ptr<DeviceCatalog> catalogOf(const std::vector<Row>& rows) {
    auto catalog = std::make_unique<DeviceCatalog>();
    for (const Row& r : rows) {
        CatalogEntry& e = catalog->entries[catalog->count];
        std::strcpy(e.hostApi, r.hostApi);
        std::strcpy(e.name, r.name);
        e.maxOutputChannels = r.outputs;
        e.maxInputChannels = r.inputs;
        e.defaultSampleRate = 44100.0;
        // The entry takes the count before it grows, so its index equals its position: the third
        // row gets index 2, which the lookup test expects back.
        e.index = catalog->count++;
    }
    // Runs once all rows are in, because an identifier's number depends on the entries before it.
    nameEntries(*catalog);
    return catalog;
}

// Splits the encoded bytes back into strings at their zero terminators. The capacity must hold the
// whole encoding, since the loop walks up to the size the encoder reports.
std::vector<std::string> fields(const DeviceCatalog& catalog, int32_t capacity) {
    std::vector<uint8_t> bytes(static_cast<size_t>(capacity));
    const int32_t needed = encodeCatalog(catalog, bytes.data(), capacity);
    EXPECT_LE(needed, capacity);
    std::vector<std::string> out;
    for (int32_t at = 0; at < needed;) {
        out.emplace_back(reinterpret_cast<const char*>(bytes.data() + at));
        // The extra 1 steps over the terminator: "ALSA/default#0" has 14 characters, so the next
        // field starts at byte 15. An empty field still moves the position on by one, so it is
        // kept as an empty string.
        at += static_cast<int32_t>(out.back().size()) + 1;
    }
    return out;
}

TEST(DeviceCatalog, IdentifiersCountOnlyEarlierDevicesOfTheSameHostAndName) {
    // The third row is the second ALSA "card" and gets #1, as the JACK device between them does
    // not count. "card 2" is another name and starts at #0. The last row gets #2 although its
    // channel counts differ.
    const auto catalog = catalogOf({{"ALSA", "card", 2, 0},
                                    {"JACK", "card", 2, 2},
                                    {"ALSA", "card", 2, 0},
                                    {"ALSA", "card 2", 0, 2},
                                    {"ALSA", "card", 1, 1}});
    const char* expected[] = {"ALSA/card#0", "JACK/card#0", "ALSA/card#1", "ALSA/card 2#0",
                              "ALSA/card#2"};
    for (int32_t i = 0; i < catalog->count; ++i)
        EXPECT_STREQ(catalog->entries[i].id, expected[i]) << "entry " << i;
}

TEST(DeviceCatalog, FindsAnIdentifierOnlyWholeAndInADirectionTheDeviceHas) {
    // Two rows share a name but not their directions: #0 has outputs only, #1 has both. An input
    // lookup of #1 must therefore give index 2, while one of #0 is refused instead of moving on to
    // its namesake.
    const auto catalog = catalogOf(
        {{"ALSA", "out only", 2, 0}, {"ALSA", "in only", 0, 1}, {"ALSA", "out only", 2, 2}});
    struct Case {
        const char* id;
        Direction direction;
        int32_t result;
        PaDeviceIndex index;
    };
    const Case cases[] = {
        {"ALSA/out only#0", Direction::Output, NoError, 0},
        {"ALSA/out only#1", Direction::Input, NoError, 2},
        {"ALSA/in only#0", Direction::Input, NoError, 1},
        {"ALSA/out only#0", Direction::Input, InvalidDeviceId, -1},
        {"ALSA/in only#0", Direction::Output, InvalidDeviceId, -1},
        {"ALSA/out only#", Direction::Output, InvalidDeviceId, -1},    // a prefix of one
        {"ALSA/out only#00", Direction::Output, InvalidDeviceId, -1},  // one is its prefix
        {"ALSA/out only#2", Direction::Output, InvalidDeviceId, -1},
        {"", Direction::Output, InvalidDeviceId, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Preset to -1, the value the refused cases expect, so a lookup that fails but still
        // stores an index is caught.
        PaDeviceIndex index = -1;
        EXPECT_EQ(
            findEntry(*catalog, c.id, static_cast<int32_t>(std::strlen(c.id)), c.direction, index),
            c.result);
        EXPECT_EQ(index, c.index);
    }
}

TEST(DeviceCatalog, EncodesSevenFieldsPerDeviceAndNeedsTheSameWhateverTheRoom) {
    auto catalog = catalogOf({{"ALSA", "default", 128, 128}, {"JACK", "système", 2, 0}});
    // Both flags on one entry give "oi" as its last field; the second entry has neither, and its
    // last field is empty but still present.
    catalog->entries[0].defaultOutput = catalog->entries[0].defaultInput = true;
    // A rate with a fraction must keep it, "48000.5", while the whole rate of the first entry is
    // written without a decimal point, "44100".
    catalog->entries[1].defaultSampleRate = 48000.5;
    const std::vector<std::string> expected = {
        "ALSA/default#0", "default", "ALSA", "128", "128", "44100",   "oi",
        "JACK/système#0", "système", "JACK", "2",   "0",   "48000.5", ""};
    // The size counts bytes, with one terminator per field: the first device takes 15 + 8 + 5 + 4
    // + 4 + 6 + 3 = 45.
    int32_t whole = 0;
    for (const std::string& f : expected)
        whole += static_cast<int32_t>(f.size()) + 1;
    std::vector<uint8_t> bytes(static_cast<size_t>(whole));
    // With too little room the answer is still the full size, so a caller can learn what to
    // allocate. A room of 20 ends inside the second field, "default", which covers bytes 15 to 22.
    for (int32_t room : {0, 1, 20, whole - 1})
        EXPECT_EQ(encodeCatalog(*catalog, bytes.data(), room), whole) << "room " << room;
    // No buffer at all is a valid way to ask for the size.
    EXPECT_EQ(encodeCatalog(*catalog, nullptr, 0), whole);
    EXPECT_EQ(fields(*catalog, whole), expected);
}

// PortAudio's device list on the headless server (the test command's ALSA configuration).
TEST(DeviceCatalogOnServer, ListsTheServersDevicesWithTheDefaultsMarked) {
    ASSERT_EQ(initializeAudio(), paNoError) << "is the sound server running?";
    auto catalog = std::make_unique<DeviceCatalog>();
    ASSERT_EQ(readCatalog(*catalog), NoError);
    // Asked before terminateAudio, as PortAudio has no default device to report once it is shut
    // down. The checks below need only this index and the filled catalog.
    const PaDeviceIndex defaultOutput = Pa_GetDefaultOutputDevice();
    terminateAudio();
    ASSERT_GT(catalog->count, 0);
    int32_t defaults = 0;
    std::vector<std::string> ids;
    for (int32_t i = 0; i < catalog->count; ++i) {
        const CatalogEntry& e = catalog->entries[i];
        SCOPED_TRACE(e.id);
        ids.emplace_back(e.id);
        // Expecting #0 throughout also means that no two devices of this server share both host
        // and name.
        EXPECT_EQ(ids.back(), std::string(e.hostApi) + "/" + e.name + "#0");
        if (e.defaultOutput) {
            ++defaults;
            EXPECT_EQ(e.index, defaultOutput);
            EXPECT_STREQ(e.id, "ALSA/default#0");
            EXPECT_TRUE(e.defaultInput);
            EXPECT_EQ(e.defaultSampleRate, 44100.0);
            EXPECT_GE(e.maxOutputChannels, 2);
        }
    }
    // The checks on the default run only for a marked entry, so without this count a catalog with
    // no mark would pass.
    EXPECT_EQ(defaults, 1);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "ALSA/jackloop#0"), ids.end());
}

TEST(DeviceCatalogOnServer, MakesADeviceOnAChosenPairOrNoneWithoutHoldingPortAudio) {
    // The choices below point into these strings, so they must outlive every case.
    const std::string loop = "ALSA/jackloop#0", missing = "ALSA/no such device#0";
    struct Case {
        const char* name;
        const std::string* output;
        const std::string* input;
        int32_t code;
    };
    const Case cases[] = {
        {"both chosen", &loop, &loop, NoError},
        {"output chosen, default input", &loop, nullptr, NoError},
        {"unknown output", &missing, &loop, InvalidDeviceId},
        {"unknown input", nullptr, &missing, InvalidDeviceId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null identifier of length 0 leaves that direction to the default device.
        DeviceChoice choice{};
        // This assignment rewrites all four fields and clears the input ones, so the input choice
        // has to be filled in after it.
        if (c.output != nullptr)
            choice = {c.output->data(), static_cast<int32_t>(c.output->size()), nullptr, 0};
        if (c.input != nullptr) {
            choice.inputId = c.input->data();
            choice.inputLength = static_cast<int32_t>(c.input->size());
        }
        int32_t code = 1;
        AudioDevice* device = createChosenDevice(choice, code);
        EXPECT_EQ(code, c.code);
        if (c.code != NoError) {
            EXPECT_EQ(device, nullptr);
            // A server on a loaded machine may refuse the watcher's client: with PortAudio's
            // server unwatched, the layer keeps PortAudio up for good by design (terminating it
            // could abort the process), and only then may it outlive the failed create.
            if (portAudioMayTerminate())
                EXPECT_EQ(Pa_GetDeviceCount(), paNotInitialized)
                    << "a failed create holds PortAudio";
            else
                std::printf("PortAudio's server is not watched: PortAudio is kept by design\n");
            continue;
        }
        ASSERT_NE(device, nullptr);
        const PaDeviceInfo* info = deviceInfo(outputDeviceOf(device));
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, "jackloop");
        EXPECT_STREQ(deviceInfo(inputDeviceOf(device))->name,
                     c.input != nullptr ? "jackloop" : "default");
        EXPECT_FALSE(deviceLost(*device));
        // The device must go before the next case: the refused creates expect PortAudio to be
        // down, which a device left from an earlier case would prevent.
        deleteDevice(device);
    }
}

}  // namespace
}  // namespace quill

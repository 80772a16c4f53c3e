#include "base/error_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quill {
namespace {

TEST(ErrorCodes, EveryCodeHasItsText) {
    struct Case {
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0, "Success"},
        {HostError, "Host error."},
        {InvalidChannelCount, "Invalid number of channels."},
        {InvalidSampleRate, "Invalid sample rate."},
        {InvalidDeviceId, "Invalid device ID."},
        {InvalidFlag, "Invalid flag."},
        {SampleFormatNotSupported, "Sample format not supported"},
        {BadIODeviceCombination, "Illegal combination of I/O devices."},
        {InsufficientMemory, "Insufficient memory."},
        {BufferTooBig, "Buffer too big."},
        {BufferTooSmall, "Buffer too small."},
        {NullCallback, "No callback routine specified."},
        {BadStreamPtr, "Invalid stream pointer."},
        {TimedOut, "Wait Timed Out."},
        {InternalError, "Internal PortAudio Error."},
        {DeviceUnavailable, "Device Unavailable."},
        {1, "Illegal error number."},
        {-1, "Illegal error number."},
        {-9985, "Illegal error number."},
        {-10001, "Illegal error number."},
        {INT32_MIN, "Illegal error number."},
        {INT32_MAX, "Illegal error number."},
        {-2147483646, "Illegal error number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(errorText(c.code), c.text);
    }
    EXPECT_EQ(HostError, -10000);
    EXPECT_EQ(DeviceUnavailable, -9986);
}

TEST(ErrorCodes, CopyLeavesRoomForATerminatorItNeverWrites) {
    struct Case {
        const char* name;
        int32_t code;
        int32_t room;
        int32_t copied;
    };
    const Case cases[] = {
        {"whole text", 0, 64, 7},
        {"one byte more than the text", 0, 8, 7},
        {"exactly the text's length", 0, 7, 6},
        {"room 1", 0, 1, 0},
        {"room 0", 0, 0, 0},
        {"negative room", 0, -5, 0},
        {"no full stop", SampleFormatNotSupported, 64, 27},
        {"buffer too small", BufferTooSmall, 64, 17},
        {"illegal", -1, 64, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char text[64];
        std::memset(text, 0xFF, sizeof text);
        ASSERT_EQ(copyErrorText(c.code, text, c.room), c.copied);
        EXPECT_EQ(std::string(text, c.copied), std::string(errorText(c.code), c.copied));
        for (size_t i = c.copied; i < sizeof text; ++i)
            ASSERT_EQ(static_cast<unsigned char>(text[i]), 0xFF) << "byte " << i;
    }
}

// The rows of the javadoc's table of error codes in the binding class, as written there.
struct DocRow {
    long long code;
    std::string name;
    std::string text;
};

std::vector<DocRow> javadocErrorRows(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    // The comment's lines joined without their leading " * ", so a row may span lines.
    std::string doc, line;
    const std::regex margin(R"(^\s*\*\s?)");
    while (std::getline(in, line))
        doc += std::regex_replace(line, margin, "") + " ";
    const size_t begin = doc.find("<caption>Error codes</caption>");
    const size_t end = doc.find("</tbody>", begin);
    EXPECT_NE(begin, std::string::npos) << "no table captioned \"Error codes\" in " << path;
    if (begin == std::string::npos || end == std::string::npos)
        return {};
    const std::string table = doc.substr(begin, end - begin);
    const std::regex row(
        R"re(<tr><th scope="row">(-?[0-9]+)</th>\s*<td>(\w+)</td>\s*<td>"([^"]*)"</td>)re");
    std::vector<DocRow> rows;
    for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
         it != std::sregex_iterator(); ++it)
        rows.push_back({std::stoll((*it)[1]), (*it)[2], (*it)[3]});
    // Every row of the table has to have been read, or a malformed one would go unchecked.
    size_t opened = 0;
    for (size_t at = table.find("<th scope=\"row\">"); at != std::string::npos;
         at = table.find("<th scope=\"row\">", at + 1))
        ++opened;
    EXPECT_EQ(rows.size(), opened) << "a row of the javadoc's table is not in the form read here";
    return rows;
}

// The codes and texts that Java programmers read are the ones errorCodeToText gives.
TEST(ErrorCodes, JavadocTableIsTheTable) {
    const std::vector<DocRow> doc = javadocErrorRows(QUILL_JAVA_BINDING_SOURCE);
    ASSERT_EQ(doc.size(), static_cast<size_t>(kErrorRows));
    for (size_t i = 0; i < doc.size(); ++i) {
        const ErrorRow& row = kErrorTable[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(doc[i].code, row.code);
        EXPECT_EQ(doc[i].name, row.name);
        EXPECT_EQ(doc[i].text, row.text);
        char copied[64];
        const int32_t n = copyErrorText(static_cast<int32_t>(doc[i].code), copied, sizeof copied);
        EXPECT_EQ(doc[i].text, std::string(copied, n > 0 ? n : 0));
    }
}

}  // namespace
}  // namespace quill

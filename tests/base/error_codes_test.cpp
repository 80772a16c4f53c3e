/*
 * Checks the error codes, their texts and the bounded copy of a text against literal expectations,
 * then checks the javadoc of the Java binding against the same table. For the javadoc, the source
 * is flattened into one string, the captioned table is cut out, and each row is parsed by small
 * readers that share a moving position. A row that fails to parse is dropped but still counted, so
 * it shows up as a failure. The parsed rows are then compared with kErrorTable by index, so their
 * order matters as well as their content.
 */
#include "base/error_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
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
    // The unnamed codes probe the edges: -10001 and -9985 lie just outside the range from
    // HostError to DeviceUnavailable. INT32_MAX catches an index computed as code minus -10000,
    // which would overflow 32 bits.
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
    // The cases above use the constants by name, so they would still pass if a constant and its
    // table row moved together. These literals pin both ends of the range.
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
    // The count is the smaller of the text's length and room - 1, and 0 when room is 0 or less.
    // "Success" has 7 characters: room 8 takes all 7, while room 7 takes 6 and yields "Succes".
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
        // 0xFF is neither a terminator nor a character of these texts, so any stray write shows.
        std::memset(text, 0xFF, sizeof text);
        ASSERT_EQ(copyErrorText(c.code, text, c.room), c.copied);
        EXPECT_EQ(std::string(text, c.copied), std::string(errorText(c.code), c.copied));
        // Checking starts at the first byte after the copy, so a terminator written there fails,
        // as does anything further on.
        for (size_t i = c.copied; i < sizeof text; ++i)
            ASSERT_EQ(static_cast<unsigned char>(text[i]), 0xFF) << "byte " << i;
    }
}

// The rows of the javadoc's table of error codes in the binding class, as written there.
struct DocRow {
    // Wider than the library's int32_t, so a documented number too large for a code is compared as
    // written, not after narrowing.
    long long code;
    std::string name;
    std::string text;
};

// A javadoc line without its margin: leading white space, the '*' and one space after it.
std::string withoutMargin(const std::string& line) {
    // A line whose first visible character is not '*', such as the code around the comment, comes
    // back unchanged.
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '*')
        return line;
    ++at;
    if (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
        ++at;
    return line.substr(at);
}

// Reads `expected` at `at` after any white space, and moves past it; false when it is not there.
bool expect(const std::string& text, size_t& at, const std::string& expected) {
    // The cast is needed because isspace is undefined for negative char values, which non-ASCII
    // bytes can be.
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    if (text.compare(at, expected.size(), expected) != 0)
        return false;
    at += expected.size();
    return true;
}

// The text from `at` up to `end` (moving past it), or false when `end` never comes.
bool until(const std::string& text, size_t& at, const std::string& end, std::string& out) {
    // The text is taken raw, with inner and outer spaces kept. On failure neither the position nor
    // the output changes.
    const size_t stop = text.find(end, at);
    if (stop == std::string::npos)
        return false;
    out = text.substr(at, stop - at);
    at = stop + end.size();
    return true;
}

// One row, <tr><th scope="row">CODE</th> <td>NAME</td> <td>"TEXT"</td>, read from `at`.
bool readRow(const std::string& table, size_t at, DocRow& row) {
    std::string code;
    if (!expect(table, at, "<tr><th scope=\"row\">") || !until(table, at, "</th>", code) ||
        !expect(table, at, "<td>") || !until(table, at, "</td>", row.name) ||
        !expect(table, at, "<td>\"") || !until(table, at, "\"</td>", row.text))
        return false;
    const bool codeIsNumber =
        !code.empty() && code.find_first_not_of("-0123456789") == std::string::npos;
    const bool nameIsWord =
        !row.name.empty() && std::all_of(row.name.begin(), row.name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        });
    // A missing closing tag lets a field run on into later markup. These checks reject that: a
    // name holding '<' is no word, and a text that swallowed the next cell holds a quote.
    if (!codeIsNumber || !nameIsWord || row.text.find('"') != std::string::npos)
        return false;
    row.code = std::stoll(code);
    return true;
}

std::vector<DocRow> javadocErrorRows(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    // The comment's lines joined without their leading " * ", so a row may span lines.
    std::string doc, line;
    while (std::getline(in, line))
        doc += withoutMargin(line) + " ";
    const size_t begin = doc.find("<caption>Error codes</caption>");
    const size_t end = doc.find("</tbody>", begin);
    // EXPECT is used because gtest's ASSERT macros need a function returning void; the explicit
    // return below does the stopping.
    EXPECT_NE(begin, std::string::npos) << "no table captioned \"Error codes\" in " << path;
    if (begin == std::string::npos || end == std::string::npos)
        return {};
    const std::string table = doc.substr(begin, end - begin);
    // Every row of the table has to be read, or a malformed one would go unchecked.
    std::vector<DocRow> rows;
    size_t opened = 0;
    for (size_t at = table.find("<tr><th scope=\"row\">"); at != std::string::npos;
         at = table.find("<tr><th scope=\"row\">", at + 1)) {
        ++opened;
        DocRow row;
        if (readRow(table, at, row))
            rows.push_back(row);
    }
    EXPECT_EQ(rows.size(), opened) << "a row of the javadoc's table is not in the form read here";
    return rows;
}

// The codes and texts that Java programmers read are the ones errorCodeToText gives.
TEST(ErrorCodes, JavadocTableIsTheTable) {
    const std::vector<DocRow> doc = javadocErrorRows(QUILL_JAVA_BINDING_SOURCE);
    // This must be fatal, since the loop indexes kErrorTable by the javadoc's row count.
    ASSERT_EQ(doc.size(), static_cast<size_t>(kErrorRows));
    for (size_t i = 0; i < doc.size(); ++i) {
        const ErrorRow& row = kErrorTable[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(doc[i].code, row.code);
        EXPECT_EQ(doc[i].name, row.name);
        EXPECT_EQ(doc[i].text, row.text);
        char copied[64];
        // The buffer gets no terminator, so the returned count is the only length: "Host error."
        // gives 11.
        const int32_t n = copyErrorText(static_cast<int32_t>(doc[i].code), copied, sizeof copied);
        EXPECT_EQ(doc[i].text, std::string(copied, n > 0 ? n : 0));
    }
}

}  // namespace
}  // namespace quill

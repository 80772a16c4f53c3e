// The response parser and the URL's pieces. Runs on the caller's thread; every byte it holds is
// inside HttpRequest, and it never touches a socket.
#include "net/http_parser.h"

#include <cstring>

namespace quill {

const char kHttpHeaderBlock[] = "Accept: */*\r\nUser-Agent: Tapsock (Marlo)/0.1\r\n";

namespace {

// One byte of lineBuffer always stays free for the NUL behind the held bytes.
constexpr int32_t kHeaderRoom = kHttpLineBufferSize - 1;

// The decimal number at the start of text: white space, an optional sign, digits; 0 without
// digits. Wraps instead of overflowing.
int32_t leadingDecimal(const char* text) noexcept {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10u + static_cast<uint32_t>(*text - '0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

// Replaces the first c in text by a NUL and returns what follows it, or null when there is none.
char* cutAt(char* text, char c) noexcept {
    char* found = std::strchr(text, c);
    if (found == nullptr)
        return nullptr;
    *found = '\0';
    return found + 1;
}

// "http://" in any case of its letters; ASCII only, whatever the process's locale.
bool startsWithHttpScheme(const char* text) noexcept {
    static constexpr char kScheme[] = "http://";
    for (size_t i = 0; i < sizeof kScheme - 1; ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != kScheme[i])
            return false;
    }
    return true;
}

bool isRedirect(int32_t status) noexcept {
    return status == 301 || status == 302 || status == 305;
}

bool isValueBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A byte that would change what the request line says: control bytes, space, DEL, and the JVM's
// two-byte form of U+0000.
bool hasBadUrlCharacter(const char* url) noexcept {
    for (const auto* p = reinterpret_cast<const unsigned char*>(url); *p != 0; ++p) {
        if (*p <= 0x20 || *p == 0x7f)
            return true;
        if (p[0] == 0xc0 && p[1] == 0x80)
            return true;
    }
    return false;
}

// Appends bytes [from, to) of an over-long Location line to location, leading blanks skipped
// while it is still empty. HttpLocationTooLong once the value reaches 2058 characters.
int32_t appendLocation(HttpRequest* r, const char* from, const char* to) noexcept {
    size_t held = std::strlen(r->location);
    if (held == 0)
        while (from < to && isValueBlank(*from))
            ++from;
    const size_t adding = static_cast<size_t>(to - from);
    if (held + adding >= static_cast<size_t>(kHttpUrlSize)) {
        r->location[0] = '\0';
        return HttpLocationTooLong;
    }
    std::memcpy(r->location + held, from, adding);
    r->location[held + adding] = '\0';
    return 0;
}

// The part of [from, to) that belongs to the text of a long line: up to its first '\r', or its
// first NUL, which ends the text as it ends a short line's; so the text does not depend on how
// the line's bytes were split across receives.
const char* longLineTextEnd(HttpRequest* r, const char* from, const char* to) noexcept {
    if (r->longLineCr)
        return from;
    for (const char* p = from; p < to; ++p)
        if (*p == '\r' || *p == '\0') {
            r->longLineCr = 1;
            return p;
        }
    return to;
}

// lineBuffer is full and holds no '\n': the line is longer than the buffer. A status line is
// judged by the bytes held; a Location value on a redirect response is gathered into location
// as it arrives; any other header line is dropped up to its end.
int32_t beginLongLine(HttpRequest* r) noexcept {
    char* line = r->lineBuffer;
    const char* end = line + r->lineFill;
    r->longLine = HttpLongLineSkip;
    r->longLineCr = 0;
    if (r->headerState == HttpExpectStatusLine) {
        const char* textEnd = longLineTextEnd(r, line, end);
        line[textEnd - line] = '\0';
        return Http_ParseHeaderLine(r, line);
    }
    static constexpr char kName[] = "Location:";
    constexpr size_t kNameLength = sizeof kName - 1;
    if (r->headerState != HttpInHeaderLines || !isRedirect(r->statusCode) ||
        std::strncmp(line, kName, kNameLength) != 0)
        return 0;
    r->longLine = HttpLongLineLocation;
    r->location[0] = '\0';
    const char* value = line + kNameLength;
    return appendLocation(r, value, longLineTextEnd(r, value, end));
}

}  // namespace

int32_t Http_InitRequest(HttpRequest* request) noexcept {
    std::memset(request, 0, sizeof *request);
    request->sock = -1;
    request->extraHeaders = kHttpHeaderBlock;
    return 0;
}

int32_t Http_SetUrl(HttpRequest* request, const char* url) noexcept {
    if (url == nullptr)
        return HttpNotHttpUrl;
    const size_t length = strnlen(url, kHttpUrlSize);
    if (length >= static_cast<size_t>(kHttpUrlSize))
        return HttpUrlTooLong;
    if (hasBadUrlCharacter(url))
        return HttpUrlBadCharacter;
    std::memcpy(request->urlText, url, length + 1);
    return Http_ParseUrl(request);
}

int32_t Http_ParseUrl(HttpRequest* request) noexcept {
    char* text = request->urlText;
    if (!startsWithHttpScheme(text))
        return HttpNotHttpUrl;
    request->host = text + 7;
    request->port = 80;
    request->path = cutAt(request->host, '/');
    if (const char* port = cutAt(request->host, ':'))
        request->port = leadingDecimal(port);
    return 0;
}

void Http_BeginResponse(HttpRequest* request) noexcept {
    request->lineFill = 0;
    request->longLine = HttpLongLineNone;
    request->headerState = HttpExpectStatusLine;
}

int32_t Http_ParseHeaderLine(HttpRequest* request, char* line) noexcept {
    switch (request->headerState) {
        case HttpExpectStatusLine: {
            char* rest = cutAt(line, ' ');
            if (rest == nullptr)
                return HttpBadStatusLine;
            request->statusCode = leadingDecimal(rest);
            if (cutAt(rest, ' ') == nullptr)
                return HttpBadStatusLine;
            request->headerState = HttpInHeaderLines;
            return 0;
        }
        case HttpInHeaderLines: {
            char* value = cutAt(line, ':');
            if (value == nullptr) {
                request->headerState = HttpHeadersEnded;
                return 1;
            }
            while (isValueBlank(*value))
                ++value;
            if (std::strcmp(line, "Location") == 0 && isRedirect(request->statusCode)) {
                const size_t length = std::strlen(value);
                if (length >= static_cast<size_t>(kHttpUrlSize))
                    return HttpLocationTooLong;
                std::memcpy(request->location, value, length + 1);
            }
            return 0;
        }
        default: return 0;
    }
}

int32_t Http_ParseHeaders(HttpRequest* request, const char* bytes, int32_t count,
                          int32_t* taken) noexcept {
    HttpRequest* r = request;
    const int32_t room = kHeaderRoom - r->lineFill;
    const int32_t n = count < room ? count : room;
    *taken = n > 0 ? n : 0;
    if (n <= 0)
        return 0;
    // The receive side hands over bytes already in place behind lineFill; memmove allows that.
    std::memmove(r->lineBuffer + r->lineFill, bytes, static_cast<size_t>(n));
    r->lineFill += n;
    r->lineBuffer[r->lineFill] = '\0';

    char* const buffer = r->lineBuffer;
    char* const end = buffer + r->lineFill;
    char* next = buffer;
    int32_t result = 0;
    while (result == 0 && next < end) {
        char* newline =
            static_cast<char*>(std::memchr(next, '\n', static_cast<size_t>(end - next)));
        if (r->longLine != HttpLongLineNone) {
            char* stop = newline != nullptr ? newline : end;
            const char* textEnd = longLineTextEnd(r, next, stop);
            if (r->longLine == HttpLongLineLocation)
                result = appendLocation(r, next, textEnd);
            if (newline == nullptr) {
                next = end;
                break;
            }
            r->longLine = HttpLongLineNone;
            next = newline + 1;
            continue;
        }
        if (newline == nullptr) {
            if (next == buffer && r->lineFill == kHeaderRoom) {
                result = beginLongLine(r);
                next = end;
            }
            break;
        }
        *newline = '\0';
        if (char* cr = std::strchr(next, '\r'))
            *cr = '\0';
        result = Http_ParseHeaderLine(r, next);
        next = newline + 1;
    }
    r->lineFill = static_cast<int32_t>(end - next);
    std::memmove(buffer, next, static_cast<size_t>(r->lineFill));
    buffer[r->lineFill] = '\0';
    return result;
}

int32_t Http_AfterHeaders(HttpRequest* request, int32_t redirects) noexcept {
    const int32_t status = request->statusCode;
    if (status == 200)
        return HttpBodyFollows;
    if (isRedirect(status)) {
        if (redirects >= kHttpMaxRedirects)
            return HttpBodyFollows;
        // Blanks after a header value are not part of it; anything else that could not stand in
        // a request line is refused.
        for (size_t n = std::strlen(request->location);
             n > 0 && isValueBlank(request->location[n - 1]);)
            request->location[--n] = '\0';
        if (hasBadUrlCharacter(request->location))
            return HttpUrlBadCharacter;
        std::memcpy(request->urlText, request->location, sizeof request->urlText);
        const int32_t parsed = Http_ParseUrl(request);
        return parsed < 0 ? parsed : HttpRedirectFollows;
    }
    if (status / 100 == 4 || status / 100 == 5)
        return HttpErrorStatus;
    return HttpBodyFollows;
}

}  // namespace quill

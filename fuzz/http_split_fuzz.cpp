// Differential target: the same responses go through a whole fetch's header phases several
// times, once whole and then cut into pieces of other sizes, and everything the caller can see
// must come out the same: the fetch's result, statusCode, location, the target of every request,
// and, when a body follows, its bytes. Any difference aborts.
//
// Input: byte 0 bounds the pieces of the small split (1 to byte 0 + 1 bytes each: 0 is byte by
// byte), byte 1 seeds their sizes and those of a split into pieces of up to 2048 bytes; the rest
// is the responses, one per request, separated by kResponseSeparator, the last one again once
// they run out (so a redirect can be followed).
//
// The fetch runs as the client runs it (net/http_client.cpp: Http_Open), with the bytes taken from
// memory instead of a socket: each piece is fed until the parser has taken it, as receives take
// what has arrived, never more than lineBuffer's room; a response that runs out is a peer that
// closes; the body is what the parser left held and the rest of the response.
#include "net/http_parser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace quill {
namespace {

constexpr std::string_view kResponseSeparator = "|next|";

// How one run cuts each response into pieces: maxPiece 0 feeds it whole.
struct Split {
    uint32_t maxPiece;
    uint32_t seed;
};

// Everything one run lets the caller see.
struct Outcome {
    int32_t opened = 0;
    int32_t statusCode = 0;
    std::string location;
    std::vector<std::string> targets;  // "host:port/path" (or no '/' without a path), per request
    std::string body;                  // only when a body follows
};

void fail(const char* what) {
    fprintf(stderr, "http_split_fuzz: %s\n", what);
    abort();
}

uint32_t nextRandom(uint32_t& s) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    return s;
}

// Feeds one response's header phase. The parser's last result (0 when the response ran out
// first) and, in *fed, how many of its bytes the parser has taken.
int32_t feedHeaders(HttpRequest* request, std::string_view response, const Split& split,
                    uint32_t& random, size_t* fed) {
    size_t at = 0;
    int32_t got = 0;
    while (got == 0 && at < response.size()) {
        size_t piece = response.size() - at;
        if (split.maxPiece != 0 && piece > 1)
            piece = std::min<size_t>(piece, 1 + nextRandom(random) % split.maxPiece);
        for (const size_t end = at + piece; got == 0 && at < end;) {
            int32_t taken = 0;
            got = Http_ParseHeaders(request, response.data() + at, static_cast<int32_t>(end - at),
                                    &taken);
            if (taken <= 0)
                fail("the parser took nothing while the header phase went on");
            at += static_cast<size_t>(taken);
        }
    }
    *fed = at;
    return got;
}

Outcome fetch(const std::vector<std::string_view>& responses, const Split& split) {
    uint32_t random = split.seed * 2654435761u + 1;
    HttpRequest* request = new HttpRequest;  // its exact size, so AddressSanitizer sees overruns
    Http_InitRequest(request);
    Outcome out;
    out.opened = Http_SetUrl(request, "http://127.0.0.1:8080/start");
    for (int32_t redirects = 0; out.opened == 0; ++redirects) {
        if (redirects > kHttpMaxRedirects)
            fail("more redirections followed than allowed");
        Http_BeginResponse(request);
        out.targets.push_back(std::string(request->host) + ":" + std::to_string(request->port) +
                              (request->path ? "/" + std::string(request->path) : ""));
        const std::string_view response =
            responses[std::min<size_t>(static_cast<size_t>(redirects), responses.size() - 1)];
        size_t fed = 0;
        const int32_t got = feedHeaders(request, response, split, random, &fed);
        if (got < 0) {
            out.opened = got;
            break;
        }
        const int32_t next = Http_AfterHeaders(request, redirects);
        if (next == HttpRedirectFollows)
            continue;
        out.opened = next;
        if (next == HttpBodyFollows) {
            out.body.assign(request->lineBuffer, static_cast<size_t>(request->lineFill));
            out.body.append(response.substr(fed));
        }
    }
    out.statusCode = request->statusCode;
    out.location = request->location;
    delete request;
    return out;
}

// Printable form of bytes for the report of a difference.
std::string shown(const std::string& bytes) {
    std::string text;
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            text += static_cast<char>(b);
        } else {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02x", b);
            text += escaped;
        }
    }
    return text;
}

void report(const char* field, const Split& split, const std::string& whole,
            const std::string& pieces) {
    fprintf(stderr, "http_split_fuzz: %s differs between whole and pieces of up to %u bytes", field,
            split.maxPiece);
    fprintf(stderr, " (seed %u)\n  whole:  %s\n  pieces: %s\n", split.seed, shown(whole).c_str(),
            shown(pieces).c_str());
    abort();
}

void compare(const Outcome& whole, const Outcome& other, const Split& split) {
    const auto number = [](int64_t v) {
        return std::to_string(v);
    };
    if (whole.opened != other.opened)
        report("the fetch's result", split, number(whole.opened), number(other.opened));
    if (whole.statusCode != other.statusCode)
        report("statusCode", split, number(whole.statusCode), number(other.statusCode));
    if (whole.location != other.location)
        report("location", split, whole.location, other.location);
    if (whole.targets.size() != other.targets.size())
        report("the number of requests", split, number(whole.targets.size()),
               number(other.targets.size()));
    for (size_t i = 0; i < whole.targets.size(); ++i)
        if (whole.targets[i] != other.targets[i])
            report("a request's target", split, whole.targets[i], other.targets[i]);
    if (whole.body != other.body)
        report("the body", split, whole.body, other.body);
}

}  // namespace
}  // namespace quill

using namespace quill;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // Small pieces as the input asks, and pieces larger than the parser's room, which it then
    // takes in parts.
    const Split splits[] = {{data[0] + 1u, data[1]}, {2 * kHttpLineBufferSize, data[1] + 256u}};
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    std::vector<std::string_view> responses;
    for (size_t from = 0;;) {
        const size_t at = text.find(kResponseSeparator, from);
        responses.push_back(text.substr(from, at == text.npos ? text.npos : at - from));
        if (at == text.npos)
            break;
        from = at + kResponseSeparator.size();
    }

    const Outcome whole = fetch(responses, Split{0, 0});
    for (const Split& split : splits)
        compare(whole, fetch(responses, split), split);
    return 0;
}

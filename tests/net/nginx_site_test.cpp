// The loader against a real server: Debian's nginx on loopback, cross-checked with curl.
#include "net/http_client.h"
#include "net/url_loader.h"

#include "tests/support/nginx_site.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quill {
namespace {

using test::fetchWithCurl;
using test::NginxSite;

// Each answer is checked three ways: the status against the table, the body against what curl gets
// from the same server, and, where file is set, curl's copy against the stored document. The last
// check catches both clients being wrong in the same way.
TEST(NginxSite, LoadsWhatCurlFetches) {
    NginxSite site;
    ASSERT_TRUE(site.running()) << "nginx did not start";
    struct Case {
        const char* path;
        int32_t status;
        const char* curlPath;  // what curl fetches for the same answer; null: nothing copied
        bool curlFollows;      // curl -L
        const char* file;      // the stored document the answer is, if any
    };
    const Case cases[] = {
        {"/doc.txt", 200, "/doc.txt", false, "/doc.txt"},
        {"/bin.dat", 200, "/bin.dat", false, "/bin.dat"},
        {"/empty.txt", 200, "/empty.txt", false, "/empty.txt"},
        {"", 200, "/", false, "/index.html"},
        {"/sub/a.txt?x=1", 200, "/sub/a.txt?x=1", false, "/sub/a.txt"},
        {"/moved", 200, "/moved", true, "/doc.txt"},
        {"/found", 200, "/found", true, "/sub/a.txt"},
        {"/relative", 200, "/relative", true, "/doc.txt"},
        {"/elsewhere", 200, "/elsewhere", true, "/bin.dat"},  // to 127.0.0.2
        {"/hop6", 200, "/hop6", true, "/doc.txt"},
        {"/hop7", 302, "/hop1", false,
         nullptr},  // six followed; the seventh answer's page is the body
        {"/see-other", 303, "/see-other", false, nullptr},
        {"/temporary", 307, "/temporary", false, nullptr},
        {"/missing.txt", 404, nullptr, false, nullptr},
        {"/broken", 500, nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The 0xee fill lets the cases without a curlPath show that an error page's first byte was
        // not stored.
        std::vector<uint8_t> data(100000, 0xee);
        int32_t status = 0;
        const std::string url = site.url(c.path);
        const int32_t got = Net_LoadUrl("http://127.0.0.1:", url.c_str(), memorySink(data.data()),
                                        int32_t(data.size()), 5000, &status);
        EXPECT_EQ(status, c.status);
        // A 404 and a 500 both come back as LoadNoUrl, so only status tells them apart.
        if (c.curlPath == nullptr) {
            EXPECT_EQ(got, LoadNoUrl);
            EXPECT_EQ(data[0], 0xee);
            continue;
        }
        const std::string expected = fetchWithCurl(site.url(c.curlPath), c.curlFollows);
        // This must stop the test on a negative code, because got is used as a length to build the
        // string below.
        ASSERT_GE(got, 0);
        EXPECT_EQ(std::string(data.begin(), data.begin() + got), expected);
        if (c.file) {
            EXPECT_EQ(expected, site.document(c.file)) << "curl itself disagrees with the file";
        } else {
            // Without this, two empty bodies would compare equal and the case would prove nothing.
            EXPECT_FALSE(expected.empty()) << "curl fetched nothing to compare with";
        }
    }
}

TEST(NginxSite, FillsASmallArrayAndStops) {
    NginxSite site;
    ASSERT_TRUE(site.running());
    const std::string doc = site.document("/bin.dat");
    // The body travels in pieces of at most 1024 bytes, so these sizes end just before, on and
    // just after a piece boundary: 1025 needs a second piece of at least one byte. The document
    // must hold at least 5000 bytes, or the last load would return less than its capacity.
    for (int32_t capacity : {1, 1023, 1024, 1025, 5000}) {
        SCOPED_TRACE(capacity);
        std::vector<uint8_t> data(capacity);
        int32_t status = 0;
        const std::string url = site.url("/bin.dat");
        EXPECT_EQ(Net_LoadUrl("http://127.0.0.1:", url.c_str(), memorySink(data.data()), capacity,
                              5000, &status),
                  capacity);
        EXPECT_EQ(std::string(data.begin(), data.end()), doc.substr(0, capacity));
    }
}

}  // namespace
}  // namespace quill

// The loopback test site served by Debian's nginx (tests/net/nginx/serve): started on a free
// port of 127.0.0.1 and 127.0.0.2 in a temporary folder, stopped by its process id.
#pragma once

#include <sys/types.h>

#include <string>

namespace quill::test {

class NginxSite {
public:
    // bigBytes > 0 adds /big.dat of that size.
    explicit NginxSite(long bigBytes = 0);
    ~NginxSite();
    NginxSite(const NginxSite&) = delete;
    NginxSite& operator=(const NginxSite&) = delete;

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path.
    std::string url(const std::string& path) const;
    // The bytes of a document as stored under the site's root.
    std::string document(const std::string& path) const;

private:
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// What curl fetches from url (body only), following redirections when asked to.
std::string fetchWithCurl(const std::string& url, bool followRedirects = false);

}  // namespace quill::test

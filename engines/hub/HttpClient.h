#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace hub {

struct HttpResponse {
    long status = 0;
    // Of the last response after redirects; names in lower case.
    std::map<std::string, std::string> headers;
    std::string body;
    // Empty when the transfer completed; else libcurl's description.
    std::string transferError;
    // A cut connection that a Range request can resume.
    bool interrupted = false;
    bool cancelled = false;
    // The body passed the limit get() was given.
    bool tooLarge = false;

    std::string header(const std::string& name) const;
};

// Whether a URL is plain http to this machine.
bool isLoopbackHttpUrl(const std::string& url);

// One libcurl handle per request. Plain http only where allowPlainHttp is set (loopback endpoints), and then
// only to loopback addresses, redirects included.
class HttpClient {
public:
    HttpClient(long connectTimeoutSeconds, long lowSpeedTimeoutSeconds, bool allowPlainHttp);

    // Does not follow redirects: the hub puts a large file's metadata on the redirect itself.
    HttpResponse head(const std::string& url) const;
    // Fails with a transfer error once the body would pass maxBodyBytes.
    HttpResponse get(const std::string& url, size_t maxBodyBytes) const;
    // Follows redirects and streams the body of a 2xx response from byte `offset` into sink.
    HttpResponse download(const std::string& url, uint64_t offset,
                          const std::function<void(long status, const char* data, size_t size)>& sink,
                          const std::atomic<bool>* cancel) const;

private:
    long m_connectTimeoutSeconds;
    long m_lowSpeedTimeoutSeconds;
    bool m_allowPlainHttp;
};

} // namespace hub

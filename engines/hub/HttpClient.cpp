/*
 * Runs HTTP requests through libcurl with a new handle for each hop: head, get and download set up
 * a Transfer and call perform, which repeats performOnce for each redirect it follows and checks
 * every new target against the https or loopback rule. libcurl calls onHeader, onBody and
 * onProgress with the hop's Transfer as context; they collect lower-case headers, buffer the body
 * up to a limit or stream it to the sink, and abort once cancel is set. Each hop starts from a
 * fresh copy of the caller's Transfer, so the response describes only the last hop.
 */
#include "hub/HttpClient.h"

#include <algorithm>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <regex>

namespace hub {

namespace {

// One hop's state, given to every callback as context; sinkError keeps why a write callback
// aborted, so it replaces libcurl's own message in transferError.
struct Transfer {
    HttpResponse response;
    CURL* handle = nullptr;
    const std::function<void(long, const char*, size_t)>* sink = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    size_t maxBodyBytes = 0;
    std::string sinkError;
    std::string redirectUrl;
};

// Strips spaces, tabs and line ends from both ends, so a header value "  gzip\r\n" becomes "gzip";
// blank text gives an empty string.
std::string trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    auto end = text.find_last_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// Called once per header line; returning the full byte count lets libcurl go on. A repeated name
// keeps its last value.
size_t onHeader(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    std::string line(data, size * count);
    // Each response (an interim one too) starts with a status line; keep only the last one's headers.
    if (line.rfind("HTTP/", 0) == 0) {
        transfer.response.headers.clear();
        return size * count;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos)
        return size * count;
    auto name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    transfer.response.headers[name] = trimmed(line.substr(colon + 1));
    return size * count;
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t onBody(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    // A redirect's own body is not the file.
    if (isRedirect(status))
        return size * count;
    if (!transfer.sink) {
        // The limit counts whole chunks: with maxBodyBytes 1000, a chunk taking the body from 900
        // to 1100 bytes is refused entirely and the transfer stops.
        if (transfer.response.body.size() + size * count > transfer.maxBodyBytes) {
            transfer.sinkError =
                "the answer is larger than " + std::to_string(transfer.maxBodyBytes) + " bytes";
            transfer.response.tooLarge = true;
            return CURL_WRITEFUNC_ERROR;
        }
        transfer.response.body.append(data, size * count);
        return size * count;
    }
    // An exception must not pass through libcurl, so it becomes an abort with its message kept.
    try {
        (*transfer.sink)(status, data, size * count);
    } catch (const std::exception& error) {
        transfer.sinkError = error.what();
        return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(context);
    // Nonzero aborts with CURLE_ABORTED_BY_CALLBACK, which performOnce reports as cancelled; head
    // and get pass no flag, so they never cancel.
    return transfer.cancel && *transfer.cancel ? 1 : 0;
}

// A connection cut mid-transfer; performOnce marks these as interrupted, a state the caller can
// resume from with a Range request.
bool isInterruption(CURLcode code) {
    return code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR ||
           code == CURLE_GOT_NOTHING;
}

// Redirects followed at most; an eleventh redirect response ends with an error.
constexpr int kMaxRedirects = 10;

} // namespace

std::string HttpResponse::header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

bool isLoopbackHttpUrl(const std::string& url) {
    // regex_match needs the whole URL to match, so hosts such as localhost.example.com fail; a
    // port and path may only follow the host directly.
    static const std::regex pattern(R"(http://(127\.0\.0\.1|localhost|\[::1\])(:[0-9]+)?(/.*)?)");
    return std::regex_match(url, pattern);
}

HttpClient::HttpClient(long connectTimeoutSeconds, long lowSpeedTimeoutSeconds, bool allowPlainHttp)
    : m_connectTimeoutSeconds(connectTimeoutSeconds), m_lowSpeedTimeoutSeconds(lowSpeedTimeoutSeconds),
      m_allowPlainHttp(allowPlainHttp) {
    static std::once_flag initialised;
    // libcurl's global setup runs once per process, before the first handle is made.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

struct Connection {
    long connectTimeoutSeconds;
    long lowSpeedTimeoutSeconds;
    bool allowPlainHttp;

    bool allows(const std::string& url) const {
        // Checked only on redirect targets; plain http to another host is refused even when
        // allowPlainHttp is set.
        return url.rfind("https://", 0) == 0 || (allowPlainHttp && isLoopbackHttpUrl(url));
    }
};

void performOnce(const Connection& connection, Transfer& transfer, const std::string& url, bool head,
                 uint64_t offset) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) {
        transfer.response.transferError = "cannot create an HTTP handle";
        return;
    }
    transfer.handle = handle.get();
    const char* protocols = connection.allowPlainHttp ? "http,https" : "https";
    // Identity encoding keeps received bytes equal to the stored ones, so a Range offset counts
    // the same bytes the sink got.
    curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);
    auto* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects are followed here, one at a time, so that each target is checked.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "orlavine-hub/1");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connection.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, connection.lowSpeedTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (head)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // With a sink, a status of 400 or more ends the transfer before its body reaches the sink.
    if (transfer.sink)
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    std::string range;
    if (offset > 0) {
        // Bytes from offset to the end: offset 500 asks for "500-".
        range = std::to_string(offset) + "-";
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    }
    CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    if (char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        transfer.redirectUrl = location;
    if (code == CURLE_ABORTED_BY_CALLBACK)
        transfer.response.cancelled = true;
    // An HTTP error status is reported by status alone, not as a transfer error.
    if (code == CURLE_HTTP_RETURNED_ERROR)
        code = CURLE_OK;
    if (code != CURLE_OK) {
        transfer.response.transferError =
            transfer.sinkError.empty() ? curl_easy_strerror(code) : transfer.sinkError;
        transfer.response.interrupted = transfer.sinkError.empty() && isInterruption(code);
    }
}

HttpResponse perform(const Connection& connection, const Transfer& transfer, std::string url, bool head,
                     bool followRedirects, uint64_t offset) {
    for (int redirects = 0;; ++redirects) {
        Transfer hop = transfer;
        performOnce(connection, hop, url, head, offset);
        // When not following, as for head, a redirect response is returned as is, with its
        // headers.
        if (!followRedirects || !hop.response.transferError.empty() || !isRedirect(hop.response.status))
            return hop.response;
        if (redirects == kMaxRedirects || hop.redirectUrl.empty()) {
            hop.response.transferError = "too many redirects";
            return hop.response;
        }
        if (!connection.allows(hop.redirectUrl)) {
            hop.response.transferError = "refused a redirect to " + hop.redirectUrl;
            return hop.response;
        }
        url = hop.redirectUrl;
    }
}

} // namespace

HttpResponse HttpClient::head(const std::string& url) const {
    return perform(Connection{m_connectTimeoutSeconds, m_lowSpeedTimeoutSeconds, m_allowPlainHttp},
                   Transfer{}, url, true, false, 0);
}

HttpResponse HttpClient::get(const std::string& url, size_t maxBodyBytes) const {
    Transfer transfer;
    transfer.maxBodyBytes = maxBodyBytes;
    return perform(Connection{m_connectTimeoutSeconds, m_lowSpeedTimeoutSeconds, m_allowPlainHttp}, transfer,
                   url, false, true, 0);
}

HttpResponse HttpClient::download(const std::string& url, uint64_t offset,
                                  const std::function<void(long, const char*, size_t)>& sink,
                                  const std::atomic<bool>* cancel) const {
    Transfer transfer;
    transfer.sink = &sink;
    transfer.cancel = cancel;
    return perform(Connection{m_connectTimeoutSeconds, m_lowSpeedTimeoutSeconds, m_allowPlainHttp}, transfer,
                   url, false, true, offset);
}

} // namespace hub

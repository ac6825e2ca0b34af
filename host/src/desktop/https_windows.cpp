// One GET through WinHTTP with a limit on the whole exchange and on the body. WinHTTP
// checks server certificates against the system store and the host name; nothing here
// turns that off. Redirects are not followed. WinHTTP is loaded from the system folder on
// first use (winlibrary.hpp), never imported, so a winhttp.dll beside the executable is
// never loaded.
#include "desktop/desktop.hpp"

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>
#include <type_traits>

#include "desktop/rules.hpp"
#include "desktop/winlibrary.hpp"
#include "desktop/wintext.hpp"

namespace qelvorastimba::desktop {

namespace {

// The WinHTTP functions this client calls, typed after their declarations.
struct WinHttp {
    // Doubles as the mark of a complete table: winHttp() clears it when a function is missing.
    decltype(&::WinHttpCrackUrl) crackUrl = nullptr;
    decltype(&::WinHttpOpen) open = nullptr;
    decltype(&::WinHttpSetTimeouts) setTimeouts = nullptr;
    decltype(&::WinHttpConnect) connect = nullptr;
    decltype(&::WinHttpOpenRequest) openRequest = nullptr;
    decltype(&::WinHttpSetOption) setOption = nullptr;
    decltype(&::WinHttpSendRequest) sendRequest = nullptr;
    decltype(&::WinHttpReceiveResponse) receiveResponse = nullptr;
    decltype(&::WinHttpQueryHeaders) queryHeaders = nullptr;
    decltype(&::WinHttpQueryDataAvailable) queryDataAvailable = nullptr;
    decltype(&::WinHttpReadData) readData = nullptr;
    decltype(&::WinHttpCloseHandle) closeHandle = nullptr;
};

// The table, filled on first use; null when the library or any of its functions is missing.
const WinHttp* winHttp() {
    // A local static is filled once, even with several threads calling. A failed load is
    // remembered as well and is not tried again in this process.
    static const WinHttp table = [] {
        WinHttp t;
        // The slot's own type is passed to systemFunction, so each pointer gets the signature of
        // its declaration without a cast here.
        auto find = [](auto& slot, const char* name) {
            slot = systemFunction<std::remove_reference_t<decltype(slot)>>(L"winhttp.dll", name);
            return slot != nullptr;
        };
        bool complete =
            find(t.crackUrl, "WinHttpCrackUrl") && find(t.open, "WinHttpOpen") &&
            find(t.setTimeouts, "WinHttpSetTimeouts") && find(t.connect, "WinHttpConnect") &&
            find(t.openRequest, "WinHttpOpenRequest") && find(t.setOption, "WinHttpSetOption") &&
            find(t.sendRequest, "WinHttpSendRequest") && find(t.receiveResponse, "WinHttpReceiveResponse") &&
            find(t.queryHeaders, "WinHttpQueryHeaders") && find(t.queryDataAvailable, "WinHttpQueryDataAvailable") &&
            find(t.readData, "WinHttpReadData") && find(t.closeHandle, "WinHttpCloseHandle");
        // The search stops at the first missing name, which leaves the later slots null. Clearing
        // this one marks the whole table unusable, so no caller meets a half-filled one.
        if (!complete) t.crackUrl = nullptr;
        return t;
    }();
    return table.crackUrl ? &table : nullptr;
}

// Owns one WinHTTP handle and closes it on every return path. It accepts a null handle, so the
// creator must test handle before use. Copying is off because two owners would close the same
// handle twice. The api reference must outlive it, which the static table does.
struct InternetHandle {
    const WinHttp& api;
    HINTERNET handle = nullptr;
    InternetHandle(const WinHttp& w, HINTERNET h) : api(w), handle(h) {}
    ~InternetHandle() {
        if (handle) api.closeHandle(handle);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
};

// The host as the address writes it: an IPv6 literal in brackets.
std::string writtenHost(const std::wstring& host) {
    std::string text = narrow(host);
    // "::1" becomes "[::1]"; a host that already has brackets, or holds no colon, is left as it
    // is.
    if (text.find(':') != std::string::npos && text.front() != '[') text = "[" + text + "]";
    return text;
}

}  // namespace

HttpResult httpGet(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                   std::chrono::milliseconds limit, std::size_t maxBody, const std::string& /*caFile*/) {
    using Clock = std::chrono::steady_clock;
    // Fixed before the library is loaded, so that the first call's loading time counts against the
    // limit too.
    const Clock::time_point deadline = Clock::now() + limit;
    auto remaining = [&]() -> int {
        // Whole milliseconds, rounded down: with less than one left the result is 0, which the
        // checks below take as time used up.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };
    HttpResult result;
    const WinHttp* api = winHttp();
    if (!api) {
        result.error = "WinHTTP missing";
        return result;
    }

    std::wstring address = wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks for a pointer into address and the part's length
    // instead of a copy. So address must stay alive and unchanged while the parts are read.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!api->crackUrl(address.c_str(), 0, 0, &parts)) {
        result.error = "bad address";
        return result;
    }
    // The parts are not zero-terminated, as each runs on into the rest of the address; the copies
    // go by length.
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query arrives apart from the path: "/a" and "?b=1" are joined into "/a?b=1".
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (reservedName(narrow(host))) {
        result.error = "reserved name";
        return result;
    }
    // Checked before a session exists, so a refused address causes no traffic.
    if (!secure && !loopbackHost(writtenHost(host))) {
        result.error = "plain http only to loopback";
        return result;
    }

    // Session, connection and request are destroyed in reverse order of declaration, so each child
    // handle is closed before its parent.
    InternetHandle session(*api, api->open(L"Qelvorastimba", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.handle) {
        result.error = "no session";
        return result;
    }
    int left = remaining();
    // The four values limit resolving, connecting, sending and receiving separately, not their
    // sum. That is why the remaining time is measured again between the later steps.
    api->setTimeouts(session.handle, left, left, left, left);
    // Only records host and port; the network is first used by sendRequest. crackUrl has already
    // put the scheme's default into nPort when the address names no port.
    InternetHandle connection(*api, api->connect(session.handle, host.c_str(), parts.nPort, 0));
    if (!connection.handle) {
        result.error = "no connection";
        return result;
    }
    InternetHandle request(*api, api->openRequest(connection.handle, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request.handle) {
        result.error = "no request";
        return result;
    }
    // A 3xx answer is therefore handed to the caller with its own status.
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    api->setOption(request.handle, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);

    std::wstring headerText;
    // One line for each header, as in "Accept: text/plain" followed by CR LF, the form sendRequest
    // expects.
    for (const auto& [name, value] : headers) headerText += wide(name) + L": " + wide(value) + L"\r\n";
    // Each part runs only if the one before it succeeded, so a request that used up the time while
    // sending does not start to wait for an answer. Length -1 tells WinHTTP to measure the
    // zero-terminated text itself.
    if (!api->sendRequest(request.handle, headerText.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerText.c_str(),
                          headerText.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        remaining() == 0 || !api->receiveResponse(request.handle, nullptr)) {
        result.error = "exchange failed";
        return result;
    }
    DWORD status = 0;
    DWORD statusSize = sizeof status;
    // The number flag makes WinHTTP write a DWORD instead of text, so the buffer is the variable
    // itself. The status is stored before the body is read and is there for a cut or failed body
    // too.
    api->queryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX);
    result.status = static_cast<int>(status);

    // Each round measures the time left and tightens the timeouts to it. A server that sends a few
    // bytes at a time thus cannot stretch the exchange by restarting a fixed timeout.
    for (;;) {
        left = remaining();
        if (left == 0) {
            result.error = "time limit";
            return result;
        }
        api->setTimeouts(request.handle, left, left, left, left);
        DWORD available = 0;
        if (!api->queryDataAvailable(request.handle, &available)) {
            result.error = "read failed";
            return result;
        }
        // A successful call that reports 0 bytes marks the end of the body; it is the only way to
        // reach ok below.
        if (available == 0) break;
        // With maxBody 1000, 900 bytes held and 300 available, 100 more are read and cut is set.
        // The body never exceeds maxBody, so the subtraction cannot wrap.
        if (result.body.size() + available > maxBody) {
            // Keep the first maxBody bytes and stop: the caller decides what a cut body is worth.
            available = static_cast<DWORD>(maxBody - result.body.size());
            result.cut = true;
        }
        std::size_t at = result.body.size();
        // Grown first so that readData writes straight into the string, then trimmed to the bytes
        // that arrived, which may be fewer than asked for. The pointer is taken after the resize,
        // as growing can move the storage.
        result.body.resize(at + available);
        DWORD read = 0;
        if (!api->readData(request.handle, result.body.data() + at, available, &read)) {
            result.error = "read failed";
            return result;
        }
        result.body.resize(at + read);
        // Tested after the read, so the result carries the bytes up to the cap along with the
        // error, and ok is not set.
        if (result.cut) {
            result.error = "body too large";
            return result;
        }
    }
    result.ok = true;
    return result;
}

}  // namespace qelvorastimba::desktop

#include "http/handler.hpp"

#include <exception>
#include <utility>

#include "json.hpp"
#include "text.hpp"

namespace qelvorastimba::http {

namespace {

// Constant-time equality: the time taken depends only on the lengths.
bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string unescapeQuery(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

const char* kGeneralFailure = "הפעולה נכשלה. נסו שוב.";

std::string lowerASCII(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Whether a browser marks the request as made by a page of another site: Sec-Fetch-Site
// "cross-site" or "same-site" (another port or name of this machine is another site's page
// too), or an Origin other than this server's own. A request with neither header (the
// copy probe, an address the desktop opened) is not.
bool fromAnotherSite(const Head& head, const std::string& ownOrigin) {
    for (const std::string& site : head.fetchSites) {
        const std::string value = lowerASCII(site);
        if (value == "cross-site" || value == "same-site") return true;
    }
    for (const std::string& origin : head.origins)
        if (origin != ownOrigin) return true;
    return false;
}

std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

bool fromPage(const Head& head) {
    if (head.fetchModes.empty() && head.fetchDests.empty()) return false;
    const bool navigation = head.fetchModes.size() == 1 && lowerASCII(head.fetchModes.front()) == "navigate" &&
                            head.fetchDests.size() == 1 && lowerASCII(head.fetchDests.front()) == "document";
    return !navigation;
}

Answer plainText(int status, std::string_view text) {
    Answer a;
    a.status = status;
    a.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
    a.body.assign(text);
    a.body += '\n';
    return a;
}

Answer pageAnswer(std::string page) {
    Answer a;
    // A page that opens one of the program's pages (a page a port squatter left on the
    // program's origin) gets no hold of the window it opened: the page stands in a browsing
    // context group of its own.
    a.headers = {{"Content-Type", "text/html; charset=utf-8"},
                 {"Cache-Control", "no-store"},
                 {"X-Frame-Options", "DENY"},
                 {"Cross-Origin-Opener-Policy", "same-origin"}};
    a.body = std::move(page);
    return a;
}

Answer apiAnswer(const Outcome& outcome) {
    Answer a;
    a.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
    switch (outcome.kind) {
    case Outcome::Kind::Value:
        // A value that could not be written as JSON arrives empty: nothing is written.
        if (!outcome.text.empty()) a.body = outcome.text + "\n";
        break;
    case Outcome::Kind::Nothing: a.body = "{\"ok\":true}\n"; break;
    case Outcome::Kind::Error:
        a.status = 400;
        a.body = writeJSON(json{{"error", outcome.text}}) + "\n";
        break;
    }
    return a;
}

void Handler::splitTarget(const std::string& target, Request& request) {
    request.target = target;
    size_t q = target.find('?');
    request.path = target.substr(0, q);
    request.query.clear();
    if (q == std::string::npos) return;
    std::string_view rest(target);
    rest.remove_prefix(q + 1);
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        std::string key = unescapeQuery(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : unescapeQuery(pair.substr(eq + 1));
        request.query.emplace(std::move(key), std::move(value));  // the first value of a key stays
    }
}

Handler::Handler(ServerConfig config, Routes routes) : config_(std::move(config)), routes_(std::move(routes)) {}

std::optional<Answer> Handler::screen(const Head& head) const {
    // checkHost: one Host header, exactly the listen address. A second one is refused
    // whatever it holds, so no reader further on can take another host than the one checked.
    if (head.hosts.size() != 1 || head.hosts.front() != config_.listenAddr) return plainText(403, "forbidden");
    if (fromAnotherSite(head, "http://" + config_.listenAddr)) return plainText(403, "forbidden");
    if (config_.seen) config_.seen();
    if (routes_.apiRoutes().count(pathOf(head.target))) {
        if (!sameSecret(head.token, config_.token)) return plainText(403, "forbidden");
        if (head.method != "GET" && head.method != "POST") return plainText(405, "method");
    }
    return std::nullopt;
}

bool Handler::keepsBody(const Head& head) const { return routes_.apiRoutes().count(pathOf(head.target)) > 0; }

const WindowCount* Handler::windowRoute(const Head& head) const {
    const auto& windows = routes_.windowRoutes();
    auto it = windows.find(pathOf(head.target));
    return it == windows.end() ? nullptr : &it->second;
}

Answer Handler::respond(const Head& head, Request request) const {
    request.method = head.method;
    request.fromPage = fromPage(head);
    splitTarget(head.target, request);
    const auto& api = routes_.apiRoutes();
    if (auto it = api.find(request.path); it != api.end()) {
        Outcome outcome;
        try {
            outcome = it->second(request);
        } catch (const std::exception&) {
            outcome = Outcome::error(kGeneralFailure);
        }
        return apiAnswer(outcome);
    }
    const auto& pages = routes_.pageRoutes();
    if (auto it = pages.find(request.path); it != pages.end()) {
        PageAnswer page;
        try {
            page = it->second(request);
        } catch (const std::exception&) {
            page = PageAnswer::text(500, "internal error");
        }
        switch (page.kind) {
        case PageAnswer::Kind::Html: {
            Answer a = pageAnswer(std::move(page.body));
            a.status = page.status;
            return a;
        }
        case PageAnswer::Kind::PlainText: return plainText(page.status, page.body);
        case PageAnswer::Kind::NoContent: {
            Answer a;
            a.status = 204;
            return a;
        }
        }
    }
    return plainText(404, "404 page not found");
}

}  // namespace qelvorastimba::http

// What the transport and the services share: a request as the routes see it, what an
// operation or a page route gives back, and the route table. The server (http/) turns
// requests into these and these into answers; it knows no service, and the services know
// no socket.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json.hpp"

namespace qelvorastimba {

// One request as the routes see it. The body is read in full before any route runs;
// `bodyTooLarge` is set when it passed the 40 MiB limit (the body is then cut). A body that
// could not be read whole (cut off, malformed chunks) reaches the routes empty.
struct Request {
    std::string method;
    std::string target;                        // path and query as sent
    std::string path;                          // target without the query
    std::map<std::string, std::string> query;  // first value of each key
    std::string body;
    bool bodyTooLarge = false;
    // The browser marks the request as made by a page (fetch metadata) and not as the
    // top-level navigation of a window: a script's fetch, a frame, a picture. A request
    // with no fetch metadata (another program, an older browser) is not.
    bool fromPage = false;
};

// What an API operation gives: a value (JSON text), nothing ({"ok":true}), or an error
// whose text is a Hebrew sentence for the user.
struct Outcome {
    enum class Kind { Value, Nothing, Error };
    Kind kind = Kind::Nothing;
    std::string text;  // Value: compact JSON without the final line feed; Error: the sentence

    static Outcome value(std::string json) { return {Kind::Value, std::move(json)}; }
    static Outcome nothing() { return {Kind::Nothing, {}}; }
    static Outcome error(std::string sentence) { return {Kind::Error, std::move(sentence)}; }
};

using Operation = std::function<Outcome(const Request&)>;

// An answer of a route outside the envelope ("/play", "/kit", ...).
struct PageAnswer {
    enum class Kind { Html, PlainText, NoContent };
    Kind kind = Kind::Html;
    int status = 200;
    std::string body;  // PlainText: written with a final line feed added

    static PageAnswer html(std::string page) { return {Kind::Html, 200, std::move(page)}; }
    static PageAnswer text(int status, std::string text) { return {Kind::PlainText, status, std::move(text)}; }
    static PageAnswer noContent() { return {Kind::NoContent, 204, {}}; }
};

using PageRoute = std::function<PageAnswer(const Request&)>;

// A window's tie to the program: a WebSocket that the page opens and the browser closes
// when the window goes (frozen and hidden pages keep theirs). Told +1 when one opens and
// -1 when it closes.
using WindowCount = std::function<void(int)>;

// The route table: each route answers exactly one path. The start sequence builds it from
// the services (routes.hpp) and hands it to the server.
class Routes {
public:
    void api(std::string path, Operation operation) { api_[std::move(path)] = std::move(operation); }
    void page(std::string path, PageRoute route) { pages_[std::move(path)] = std::move(route); }
    void window(std::string path, WindowCount count) { windows_[std::move(path)] = std::move(count); }
    const std::map<std::string, Operation>& apiRoutes() const { return api_; }
    const std::map<std::string, PageRoute>& pageRoutes() const { return pages_; }
    const std::map<std::string, WindowCount>& windowRoutes() const { return windows_; }

private:
    std::map<std::string, Operation> api_;
    std::map<std::string, PageRoute> pages_;
    std::map<std::string, WindowCount> windows_;
};

// The envelope's answer to a body that is not the record an operation reads.
inline constexpr std::string_view kBadRequest = "המידע שנשלח לא תקין";

// The body reader of the envelope: the first value of the body, or nothing when the body
// was over the limit or is not JSON. Operations answer kBadRequest for nothing.
std::optional<FirstValue> readBody(const Request& request);

}  // namespace qelvorastimba

#include <thread>

#include "desktop/desktop.hpp"
#include "json.hpp"
#include "output/jobs.hpp"
#include "output/names.hpp"
#include "output/pdf.hpp"
#include "pages.hpp"
#include "routes.hpp"
#include "store/files.hpp"

namespace qelvorastimba {

namespace {

constexpr std::string_view kBadLink = "קישור לא תקין";
constexpr std::string_view kGoneWindow = "החלון הזה כבר לא פעיל. אפשר לפתוח אותו שוב מהתוכנה.";

Outcome badRequest() { return Outcome::error(std::string(kBadRequest)); }

// The members of an output request. A body that is null counts as an empty record; any
// other value that is not an object, or a member of the wrong type, fails. Each route reads
// only the members it names: the others are ignored, whatever they hold.
struct OutputRequest {
    std::string name;
    std::string data;  // raw JSON text; empty when missing
    std::optional<std::vector<std::string>> parts;
};

enum Member : unsigned { kName = 1, kData = 2, kParts = 4 };

std::optional<OutputRequest> readOutputRequest(const Request& request, unsigned members) {
    auto body = readBody(request);
    if (!body) return std::nullopt;
    OutputRequest record;
    if (body->value.is_null()) return record;
    if (!body->value.is_object()) return std::nullopt;
    if ((members & kName) && !memberText(body->value, "name", record.name)) return std::nullopt;
    if ((members & kData) && !memberRaw(*body, "data", record.data)) return std::nullopt;
    auto parts = body->value.find("parts");
    if ((members & kParts) && parts != body->value.end() && !parts->is_null()) {
        if (!parts->is_array()) return std::nullopt;
        std::vector<std::string> list;
        for (const auto& part : *parts) {
            if (!part.is_string()) return std::nullopt;
            list.push_back(part.get<std::string>());
        }
        record.parts = std::move(list);
    }
    return record;
}

std::optional<std::string> pageData(const std::string& raw) {
    if (raw.empty()) return std::nullopt;
    return raw;
}

Outcome itemFile(Host& host, const Request& request) {
    auto record = readOutputRequest(request, kName | kData);
    // An edit file without data would be an empty file that nothing can open.
    if (!record || record->data.empty()) return badRequest();
    fs::path folder = outputDir(host);
    auto path = writeFree(folder, safeName(record->name, host.profile.appTitle), host.profile.appExt, record->data);
    if (!path) return Outcome::error(std::string(kSaveFailed));
    desktop::selectInFolder(*path);
    return Outcome::value(pathAnswer(*path));
}

Outcome exportGame(Host& host, const Request& request) {
    auto record = readOutputRequest(request, kName | kData);
    if (!record) return badRequest();
    std::string page = fillPage(host, host.profile.playHTML, pageData(record->data), std::nullopt);
    fs::path folder = outputDir(host);
    std::string stem = safeName(record->name, host.profile.appTitle) + " - " + host.profile.appNoun;
    auto path = writeFree(folder, stem, ".html", page);
    if (!path) return Outcome::error(std::string(kSaveFailed));
    desktop::selectInFolder(*path);
    return Outcome::value(pathAnswer(*path));
}

Outcome link(const Request& request) {
    auto body = readBody(request);
    std::string url;
    if (!body) return badRequest();
    if (!body->value.is_null()) {
        if (!body->value.is_object() || !memberText(body->value, "url", url)) return badRequest();
    }
    if (url.size() < 8 || url.compare(0, 8, "https://") != 0) return Outcome::error(std::string(kBadLink));
    desktop::openBrowser(url);
    return Outcome::nothing();
}

// Opens a window on a task of its own; the answer does not wait for it.
void openWindow(const Host& host, std::string url, int width, int height) {
    std::string appID = host.profile.appID;
    std::thread([url = std::move(url), width, height, appID = std::move(appID)] {
        desktop::openApp(url, width, height, true, appID);
    }).detach();
}

Outcome play(Host& host, const Request& request) {
    auto record = readOutputRequest(request, kData);
    if (!record) return badRequest();
    std::string id = addJob(std::move(record->data), std::nullopt);
    openWindow(host, "http://" + host.listenAddr + "/play?job=" + id, 1280, 800);
    return Outcome::nothing();
}

Outcome print(Host& host, const Request& request) {
    auto record = readOutputRequest(request, kData | kParts);
    if (!record) return badRequest();
    std::string id = addJob(std::move(record->data), std::move(record->parts));
    openWindow(host, "http://" + host.listenAddr + "/kit?auto=1&job=" + id, 1000, 800);
    return Outcome::nothing();
}

// Keeps the host running while a PDF is made, on every way out.
class BusyHold {
public:
    explicit BusyHold(Host& host) : host_(host) { host_.setBusy(+1); }
    ~BusyHold() { host_.setBusy(-1); }
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;

private:
    Host& host_;
};

Outcome pdf(Host& host, const Request& request) {
    auto record = readOutputRequest(request, kName | kData | kParts);
    if (!record) return badRequest();
    BusyHold busy(host);
    std::string id = addJob(std::move(record->data), std::move(record->parts));
    fs::path folder = outputDir(host);
    std::string stem = safeName(record->name, host.profile.appTitle);
    PdfOutcome printed = printPDF(host, "http://" + host.listenAddr + "/kit?job=" + id, folder, stem);
    if (!printed.path) return Outcome::error(printed.error);
    desktop::openFile(*printed.path);
    return Outcome::value(pathAnswer(*printed.path));
}

PageAnswer jobPage(const Host& host, const Request& request, const std::string& pageTemplate) {
    auto it = request.query.find("job");
    std::string id = it == request.query.end() ? std::string() : it->second;
    auto found = getJob(id);
    if (!found) return PageAnswer::text(404, std::string(kGoneWindow));
    return PageAnswer::html(fillPage(host, pageTemplate, pageData(found->data), found->parts));
}

}  // namespace

void addOutputRoutes(Routes& routes, Host& host) {
    Host* h = &host;
    routes.page("/play", [h](const Request& request) { return jobPage(*h, request, h->profile.playHTML); });
    routes.page("/kit", [h](const Request& request) { return jobPage(*h, request, h->profile.kitHTML); });
    routes.api("/api/itemfile", [h](const Request& request) { return itemFile(*h, request); });
    routes.api("/api/play", [h](const Request& request) { return play(*h, request); });
    routes.api("/api/export", [h](const Request& request) { return exportGame(*h, request); });
    routes.api("/api/print", [h](const Request& request) { return print(*h, request); });
    routes.api("/api/pdf", [h](const Request& request) { return pdf(*h, request); });
    routes.api("/api/folder", [h](const Request&) {
        desktop::openFile(outputDir(*h));
        return Outcome::nothing();
    });
    routes.api("/api/link", [](const Request& request) { return link(request); });
}

}  // namespace qelvorastimba

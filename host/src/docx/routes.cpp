#include "routes.hpp"
#include "desktop/desktop.hpp"
#include "docx/model.hpp"
#include "docx/package.hpp"
#include "json.hpp"
#include "output/names.hpp"

namespace qelvorastimba {

namespace {

constexpr std::string_view kDocxFailed = "שמירת קובץ ה-Word לא הצליחה";

// The request of "/api/docx": the wished file name and the document model. A body that
// is null counts as an empty request; any other value that is not an object, or a member
// of the wrong type anywhere in the model, fails.
struct DocxRequest {
    std::string name;
    Doc doc;
};

std::optional<DocxRequest> readDocxRequest(const Request& request) {
    auto body = readBody(request);
    if (!body) return std::nullopt;
    DocxRequest record;
    const bool read = readRecord(body->value, [&record](const json& value) {
        if (!memberText(value, "name", record.name)) return false;
        auto doc = value.find("doc");
        return doc == value.end() || readDoc(*doc, record.doc);
    });
    if (!read) return std::nullopt;
    return record;
}

Outcome docx(Host& host, const Request& request) {
    auto record = readDocxRequest(request);
    if (!record) return Outcome::error(std::string(kBadRequest));
    // The build may cost only in proportion to what was sent.
    DocxBytes built =
        makeDocx(record->doc.Title, record->doc.Credit, record->doc.Blocks, docxBudget(request.body.size()));
    record->doc = Doc{};  // the model is not needed past the build
    if (!built.ok()) return Outcome::error(std::string(kDocxFailed));
    auto path = writeFree(outputDir(host), safeName(record->name, host.profile.appTitle), ".docx", built.bytes);
    if (!path) return Outcome::error(std::string(kDocxFailed));
    desktop::openFile(*path);
    return Outcome::value(pathAnswer(*path));
}

}  // namespace

void addDocxRoutes(Routes& routes, Host& host) {
    Host* h = &host;
    routes.api("/api/docx", [h](const Request& request) { return docx(*h, request); });
}

}  // namespace qelvorastimba

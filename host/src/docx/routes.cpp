#include "docx/routes.hpp"

#include <optional>
#include <string>
#include <utility>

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

// The Word route's work. One for the process, made with the route table; it keeps nothing
// between requests, so any number of builds may run at once.
class docxService {
public:
    docxService(const Host& host, std::shared_ptr<UserFiles> files) : host_(host), files_(std::move(files)) {}

    Outcome docx(const Request& request) {
        auto record = readDocxRequest(request);
        if (!record) return Outcome::error(std::string(kBadRequest));
        // The build may cost only in proportion to what was sent.
        DocxBytes built =
            makeDocx(record->doc.Title, record->doc.Credit, record->doc.Blocks, docxBudget(request.body.size()));
        record->doc = Doc{};  // the model is not needed past the build
        if (!built.ok()) return Outcome::error(std::string(kDocxFailed));
        // The file and its showing are one write for the end of the process: a quit meanwhile
        // waits for both, so that nothing is shown once the process is gone.
        EndOfRun::Write writing(files_->endOfRun());
        auto written =
            files_->writeFree(outputDir(host_), safeName(record->name, host_.profile.appTitle), ".docx", built.bytes);
        if (written.failed()) return Outcome::error(std::string(kDocxFailed));
        desktop::openFile(written.value());
        return Outcome::value(pathAnswer(written.value()));
    }

private:
    const Host& host_;
    std::shared_ptr<UserFiles> files_;
};

}  // namespace

void addDocxRoutes(Routes& routes, const Host& host, std::shared_ptr<UserFiles> files) {
    auto service = std::make_shared<docxService>(host, std::move(files));
    routes.api("/api/docx", [service](const Request& request) { return service->docx(request); });
}

}  // namespace qelvorastimba

#include "output/routes.hpp"

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/desktop.hpp"
#include "json.hpp"
#include "output/jobs.hpp"
#include "output/names.hpp"
#include "output/pdf.hpp"
#include "output/sheet.hpp"
#include "pages.hpp"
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
    const bool read = readRecord(body->value, [&](const json& value) {
        if ((members & kName) && !memberText(value, "name", record.name)) return false;
        if ((members & kData) && !memberRaw(*body, "data", record.data)) return false;
        auto parts = value.find("parts");
        if ((members & kParts) && parts != value.end() && !parts->is_null()) {
            if (!parts->is_array()) return false;
            std::vector<std::string> list;
            for (const auto& part : *parts) {
                if (!part.is_string()) return false;
                list.push_back(part.get<std::string>());
            }
            record.parts = std::move(list);
        }
        return true;
    });
    if (!read) return std::nullopt;
    return record;
}

// The request of "/api/sheet": the wished file name, "xlsx" or "csv", and the rows of text
// cells. Anything else in place of a row or a cell fails.
struct SheetRequest {
    std::string name;
    std::string format;
    SheetRows rows;
};

std::optional<SheetRequest> readSheetRequest(const Request& request) {
    auto body = readBody(request);
    if (!body) return std::nullopt;
    SheetRequest record;
    const bool read = readRecord(body->value, [&](const json& value) {
        if (!memberText(value, "name", record.name) || !memberText(value, "format", record.format)) return false;
        auto rows = value.find("rows");
        if (rows == value.end() || !rows->is_array()) return false;
        for (const auto& row : *rows) {
            if (!row.is_array()) return false;
            std::vector<std::string> cells;
            for (const auto& cell : row) {
                if (!cell.is_string()) return false;
                cells.push_back(cell.get<std::string>());
            }
            record.rows.push_back(std::move(cells));
        }
        return record.format == "xlsx" || record.format == "csv";
    });
    if (!read) return std::nullopt;
    return record;
}

std::optional<std::string> pageData(const std::string& raw) {
    if (raw.empty()) return std::nullopt;
    return raw;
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

// The output routes' work, with the job table and the printer of the run. One for the
// process, made with the route table.
class outputService {
public:
    outputService(Host& host, std::shared_ptr<UserFiles> files)
        : host_(host), files_(std::move(files)), printer_(host, *files_) {}

    Outcome itemFile(const Request& request) {
        auto record = readOutputRequest(request, kName | kData);
        // An edit file without data would be an empty file that nothing can open.
        if (!record || record->data.empty()) return badRequest();
        // The file and its showing are one write for the end of the process: a quit meanwhile
        // waits for both, so that nothing is shown once the process is gone.
        EndOfRun::Write writing(files_->endOfRun());
        auto written = files_->writeFree(outputDir(host_), safeName(record->name, host_.profile.appTitle),
                                         host_.profile.appExt, record->data);
        if (written.failed()) return Outcome::error(std::string(kSaveFailed));
        desktop::selectInFolder(written.value());
        return Outcome::value(pathAnswer(written.value()));
    }

    Outcome exportGame(const Request& request) {
        auto record = readOutputRequest(request, kName | kData);
        if (!record) return badRequest();
        std::string page = fillPage(host_, host_.profile.playHTML, pageData(record->data), std::nullopt);
        std::string stem = safeName(record->name, host_.profile.appTitle) + " - " + host_.profile.appNoun;
        // The file and its showing are one write for the end of the process: a quit meanwhile
        // waits for both, so that nothing is shown once the process is gone.
        EndOfRun::Write writing(files_->endOfRun());
        auto written = files_->writeFree(outputDir(host_), stem, ".html", page);
        if (written.failed()) return Outcome::error(std::string(kSaveFailed));
        desktop::selectInFolder(written.value());
        return Outcome::value(pathAnswer(written.value()));
    }

    // The cards as a workbook or a CSV file, shown in the output folder.
    Outcome sheet(const Request& request) {
        auto record = readSheetRequest(request);
        if (!record) return badRequest();
        std::string bytes;
        if (record->format == "csv") {
            bytes = csvSheet(record->rows);
        } else {
            auto built = xlsxSheet(record->rows);
            if (built.failed()) return Outcome::error(std::string(kSaveFailed));
            bytes = std::move(built.value());
        }
        record->rows.clear();
        // The file and its showing are one write for the end of the process: a quit meanwhile
        // waits for both, so that nothing is shown once the process is gone.
        EndOfRun::Write writing(files_->endOfRun());
        auto written = files_->writeFree(outputDir(host_), safeName(record->name, host_.profile.appTitle),
                                         "." + record->format, bytes);
        if (written.failed()) return Outcome::error(std::string(kSaveFailed));
        desktop::selectInFolder(written.value());
        return Outcome::value(pathAnswer(written.value()));
    }

    Outcome play(const Request& request) {
        auto record = readOutputRequest(request, kData);
        if (!record) return badRequest();
        std::string id = jobs_.addJob(std::move(record->data), std::nullopt);
        openWindow("http://" + host_.listenAddr + "/play?job=" + id, 1280, 800);
        return Outcome::nothing();
    }

    Outcome print(const Request& request) {
        auto record = readOutputRequest(request, kData | kParts);
        if (!record) return badRequest();
        std::string id = jobs_.addJob(std::move(record->data), std::move(record->parts));
        openWindow("http://" + host_.listenAddr + "/kit?auto=1&job=" + id, 1000, 800);
        return Outcome::nothing();
    }

    Outcome pdf(const Request& request) {
        auto record = readOutputRequest(request, kName | kData | kParts);
        if (!record) return badRequest();
        BusyHold busy(host_);
        std::string id = jobs_.addJob(std::move(record->data), std::move(record->parts));
        fs::path folder = outputDir(host_);
        std::string stem = safeName(record->name, host_.profile.appTitle);
        // The file and its showing are one write for the end of the process: a quit meanwhile
        // waits for both, so that nothing is shown once the process is gone.
        EndOfRun::Write writing(files_->endOfRun());
        auto printed = printer_.printPDF("http://" + host_.listenAddr + "/kit?job=" + id, folder, stem);
        if (printed.failed()) return Outcome::error(printed.error());
        desktop::openFile(printed.value());
        return Outcome::value(pathAnswer(printed.value()));
    }

    Outcome link(const Request& request) const {
        auto body = readBody(request);
        std::string url;
        if (!body || !readRecord(body->value, [&url](const json& record) { return memberText(record, "url", url); }))
            return badRequest();
        if (url.size() < 8 || url.compare(0, 8, "https://") != 0) return Outcome::error(std::string(kBadLink));
        desktop::openBrowser(url);
        return Outcome::nothing();
    }

    Outcome showFolder() const {
        desktop::openFile(outputDir(host_));
        return Outcome::nothing();
    }

    PageAnswer jobPage(const Request& request, const std::string& pageTemplate) const {
        auto it = request.query.find("job");
        std::string id = it == request.query.end() ? std::string() : it->second;
        auto found = jobs_.getJob(id);
        if (!found) return PageAnswer::text(404, std::string(kGoneWindow));
        return PageAnswer::html(fillPage(host_, pageTemplate, pageData(found->data), found->parts));
    }

    const AppProfile& profile() const { return host_.profile; }

private:
    // Opens a window on a task of its own; the answer does not wait for it.
    void openWindow(std::string url, int width, int height) const {
        std::string appID = host_.profile.appID;
        std::thread([url = std::move(url), width, height, appID = std::move(appID)] {
            desktop::openApp(url, width, height, true, appID);
        }).detach();
    }

    Host& host_;
    std::shared_ptr<UserFiles> files_;
    JobTable jobs_;
    Printer printer_;
};

}  // namespace

void addOutputRoutes(Routes& routes, Host& host, std::shared_ptr<UserFiles> files) {
    auto service = std::make_shared<outputService>(host, std::move(files));
    routes.page("/play",
                [service](const Request& request) { return service->jobPage(request, service->profile().playHTML); });
    routes.page("/kit",
                [service](const Request& request) { return service->jobPage(request, service->profile().kitHTML); });
    routes.api("/api/itemfile", [service](const Request& request) { return service->itemFile(request); });
    routes.api("/api/sheet", [service](const Request& request) { return service->sheet(request); });
    routes.api("/api/play", [service](const Request& request) { return service->play(request); });
    routes.api("/api/export", [service](const Request& request) { return service->exportGame(request); });
    routes.api("/api/print", [service](const Request& request) { return service->print(request); });
    routes.api("/api/pdf", [service](const Request& request) { return service->pdf(request); });
    routes.api("/api/folder", [service](const Request&) { return service->showFolder(); });
    routes.api("/api/link", [service](const Request& request) { return service->link(request); });
}

}  // namespace qelvorastimba

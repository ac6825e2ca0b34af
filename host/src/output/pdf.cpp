#include "output/pdf.hpp"

#include <mutex>

#include "desktop/desktop.hpp"
#include "desktop/files.hpp"
#include "output/names.hpp"
#include "store/files.hpp"

namespace qelvorastimba {

namespace {

std::mutex browserRunLock;

constexpr std::size_t kSmallestPdf = 500;

}  // namespace

bool isWholePdf(std::string_view bytes) {
    if (bytes.size() < kSmallestPdf || !bytes.starts_with("%PDF-")) return false;
    std::size_t end = bytes.find_last_not_of(std::string_view(" \t\r\n\f\0", 6));
    return end != std::string_view::npos && bytes.substr(0, end + 1).ends_with("%%EOF");
}

std::vector<std::string> pdfArguments(const fs::path& profile, const fs::path& partFile, const std::string& url) {
    std::vector<std::string> args = {
        "--headless=new",
        "--disable-gpu",
        "--no-first-run",
        "--no-pdf-header-footer",
        "--user-data-dir=" + desktop::pathText(profile),
        "--run-all-compositor-stages-before-draw",
        "--virtual-time-budget=8000",
        "--print-to-pdf=" + desktop::pathText(partFile),
    };
    for (auto& extra : desktop::extraBrowserArgs()) args.push_back(std::move(extra));
    args.push_back(url);
    return args;
}

PdfOutcome printPDF(const Host& host, const std::string& url, const fs::path& folder, const std::string& stem) {
    std::string browser = desktop::edgePath();
    if (browser.empty()) return {std::nullopt, desktop::missingBrowserText()};

    std::unique_lock runLock(browserRunLock);
    auto target = freePath(folder, stem, ".pdf");
    if (!target) return {std::nullopt, std::string(kSaveFailed)};
    fs::path partFile = *target;
    partFile += ".part.pdf";
    fs::path profile = desktop::localDir(host.profile.appID) / "print";

    // What stands under the temporary name is no print of this run.
    desktop::removeFile(partFile);
    if (desktop::entryKind(partFile) != desktop::EntryKind::Missing) return {std::nullopt, std::string(kPdfFailed)};

    desktop::prepareProfile(profile);
    desktop::runHidden(browser, pdfArguments(profile, partFile, url), host.settings.pdfLimit);

    auto printed = desktop::readRegularFile(partFile);
    if (!printed || !isWholePdf(*printed)) {
        desktop::removeFile(partFile);
        return {std::nullopt, std::string(kPdfFailed)};
    }
    printed.reset();
    // The target's name was free when it was chosen; another writer may have taken it
    // since. Never replace a file: the next free number takes its place.
    std::error_code error;
    auto moved = moveToFree(partFile, folder, stem, ".pdf", &error);
    if (!moved) return {std::nullopt, systemText("rename", partFile, error)};
    return {moved, {}};
}

}  // namespace qelvorastimba

#include "output/pdf.hpp"

#include "desktop/desktop.hpp"
#include "desktop/files.hpp"
#include "output/names.hpp"
#include "store/files.hpp"

namespace qelvorastimba {

namespace {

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

Result<fs::path> Printer::printPDF(const std::string& url, const fs::path& folder, const std::string& stem) {
    std::string browser = desktop::edgePath();
    if (browser.empty()) return Failure{desktop::missingBrowserText()};

    // The browser writes the file, so the whole run counts as a write: the process ends
    // only once the run has been ended and its temporary settled.
    EndOfRun::Write writing(files_.endOfRun());
    std::unique_lock runLock(browserRunLock_);
    files_.removeLeftovers(folder);
    Temporary partFile(files_, folder, ".pdf");
    fs::path profile = desktop::localDir(host_.profile.appID) / "print";

    desktop::prepareProfile(profile);
    files_.endOfRun().hiddenRuns().run(browser, pdfArguments(profile, partFile.path(), url), host_.settings.pdfLimit);

    auto printed = desktop::readRegularFile(partFile.path());
    if (!printed || !isWholePdf(*printed)) return Failure{std::string(kPdfFailed)};
    printed.reset();
    // The browser does not flush what it wrote; it reaches the disk before it gets a name.
    if (std::error_code error = desktop::syncFile(partFile.path()))
        return Failure{systemText("write", partFile.path(), error)};
    // Never replace a file: the first free number takes the name.
    return moveToFree(partFile.path(), folder, stem, ".pdf");
}

}  // namespace qelvorastimba

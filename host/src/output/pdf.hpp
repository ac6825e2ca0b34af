// Printing a page to a PDF file through the headless browser.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.hpp"

namespace qelvorastimba {

namespace fs = std::filesystem;

inline constexpr std::string_view kPdfFailed =
    "שמירת ה-PDF לא הצליחה. אפשר להשתמש ב\"הדפסה\" ולבחור שם \"Microsoft Print to PDF\".";

// The browser's arguments for printing `url` into `partFile` with the profile `profile`.
std::vector<std::string> pdfArguments(const fs::path& profile, const fs::path& partFile, const std::string& url);

struct PdfOutcome {
    std::optional<fs::path> path;  // the file written
    std::string error;             // the user's text when there is no file
};

// Prints `url` into a PDF file in `folder` named after `stem`: the target is the first
// free name ("stem.pdf", "stem (2).pdf", ...); the browser writes "<target>.part.pdf",
// which is then moved to the first name still free, never over a file. Browser runs
// happen one at a time: the browser allows one process per profile folder.
PdfOutcome printPDF(const Host& host, const std::string& url, const fs::path& folder, const std::string& stem);

}  // namespace qelvorastimba

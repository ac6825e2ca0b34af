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

// True when `bytes` are a whole PDF file as a finished print leaves it: at least 500
// bytes, the "%PDF-" header first and the end-of-file marker "%%EOF" last (white space
// after it allowed). A file cut off while being written fails.
bool isWholePdf(std::string_view bytes);

struct PdfOutcome {
    std::optional<fs::path> path;  // the file written
    std::string error;             // the user's text when there is no file
};

// Prints `url` into a PDF file in `folder` named after `stem`: the browser prints into a
// temporary of the output folder (names.hpp), which is checked, flushed and moved to the
// first free name ("stem.pdf", "stem (2).pdf", ...), never over a file. A failed print
// leaves no temporary. Browser runs happen one at a time: the browser allows one process
// per profile folder.
PdfOutcome printPDF(const Host& host, const std::string& url, const fs::path& folder, const std::string& stem);

}  // namespace qelvorastimba

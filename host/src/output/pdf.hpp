// Printing a page to a PDF file through the headless browser.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host.hpp"
#include "output/names.hpp"
#include "result.hpp"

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

// The printer of PDF files: the headless browser on the print profile, one run at a time,
// since the browser allows one process per profile folder. The program makes one, with the
// route table. Any number of tasks may ask it to print at once; they take turns.
class Printer {
public:
    Printer(const Host& host, UserFiles& files) : host_(host), files_(files) {}
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // Prints `url` into a PDF file in `folder` named after `stem`: the browser prints into a
    // temporary of the output folder (names.hpp), which is checked, flushed and moved to the
    // first free name ("stem.pdf", "stem (2).pdf", ...), never over a file. A failed print
    // leaves no temporary. Gives the file's path, or fails with the user's sentence (or the
    // system's words when the file could not be flushed or named).
    Result<fs::path> printPDF(const std::string& url, const fs::path& folder, const std::string& stem);

private:
    const Host& host_;
    UserFiles& files_;
    std::mutex browserRunLock_;  // held across every browser run and the check of its file
};

}  // namespace qelvorastimba

/*
 * Builds the Word package in memory. makeDocx first counts the table cells, then lets document
 * write the main text, and only then hands the parts one by one to a ZipWriter. The order matters:
 * writing the main text is what collects the pictures, and both the relationships and the media
 * entries are made from that list. The parts refer to each other by fixed names and ids, so a name
 * changed in one function has to change in the others.
 */
#include "docx/package.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>

#include "docx/markup.hpp"
#include "docx/zip.hpp"

namespace qelvorastimba {

namespace {

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kNsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kNsR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kNsWp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
// Ends in a slash, unlike kNsR, because the kind of relationship ("styles", "footer", "image") is
// appended to it.
constexpr std::string_view kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Default entries give a type by file extension and Override entries by part name, where plain XML
// is not specific enough. The part names have to match the entries that makeDocx adds; png and jpg
// are declared even when the document has no picture.
std::string contentTypes() {
    std::string s(kDecl);
    s += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
         "<Default Extension=\"png\" ContentType=\"image/png\"/>\n"
         "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>\n"
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
         "<Override PartName=\"/word/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>\n"
         "<Override PartName=\"/word/footer1.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>\n"
         "<Override PartName=\"/docProps/core.xml\" "
         "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>\n"
         "</Types>";
    return s;
}

// A reader finds the main document and the core properties through these targets, which are
// relative to the package root.
std::string packageRels() {
    std::string s(kDecl);
    s += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"word/document.xml\"/>\n"
         "<Relationship Id=\"rId2\" "
         "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
         "Target=\"docProps/core.xml\"/>\n"
         "</Relationships>";
    return s;
}

std::string documentRels(const std::vector<docPic>& pics) {
    std::string s(kDecl);
    s += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n";
    s += "<Relationship Id=\"rStyles\" Type=\"" + std::string(kRelTypes) + "styles\" Target=\"styles.xml\"/>\n";
    s += "<Relationship Id=\"rFoot\" Type=\"" + std::string(kRelTypes) + "footer\" Target=\"footer1.xml\"/>\n";
    // The list index plus one links three places: the id used in the markup, this target, and the
    // entry added by makeDocx. A second picture with ext jpg gives id img2 and target
    // media/pic2.jpg, relative to the word folder.
    for (std::size_t i = 0; i < pics.size(); ++i) {
        std::string n = std::to_string(i + 1);
        s += "<Relationship Id=\"img" + n + "\" Type=\"" + std::string(kRelTypes) + "image\" Target=\"media/pic" + n +
             "." + pics[i].ext + "\"/>\n";
    }
    s += "</Relationships>";
    return s;
}

std::string styles() {
    std::string s(kDecl);
    s += "<w:styles xmlns:w=\"" + std::string(kNsW) + "\">\n";
    s += "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>"
         "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:lang w:val=\"he-IL\" w:bidi=\"he-IL\"/></w:rPr></w:rPrDefault>"
         "<w:pPrDefault><w:pPr><w:bidi/><w:spacing w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/></w:pPr>"
         "</w:pPrDefault></w:docDefaults>\n";
    s += "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
         "<w:pPr><w:bidi/></w:pPr></w:style>\n";
    s += "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
         "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
         "<w:pPr><w:keepNext/><w:bidi/><w:outlineLvl w:val=\"0\"/></w:pPr>"
         "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"44\"/><w:szCs w:val=\"44\"/></w:rPr></w:style>\n";
    s += "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
         "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
         "<w:pPr><w:keepNext/><w:bidi/><w:spacing w:before=\"200\"/><w:outlineLvl w:val=\"1\"/></w:pPr>"
         "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"30\"/><w:szCs w:val=\"30\"/></w:rPr></w:style>\n";
    s += "</w:styles>";
    return s;
}

std::string footer(std::string_view credit) {
    DocBody footer;
    footer.xml += kDecl;
    footer.xml += "<w:ftr xmlns:w=\"" + std::string(kNsW) + "\">";
    DocRun run;
    run.Text = std::string(credit);
    run.Color = "7A7A86";
    run.Size = 9;
    paraXMLKeep(footer, {run}, "", "center", 9, 0, false);
    footer.xml += "</w:ftr>";
    return std::move(footer.xml);
}

std::string nowUTC() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // The Windows function takes the result first, the POSIX one the time first; both fill the
    // caller's tm rather than a shared one, which matters as builds may run at once.
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string coreProps(std::string_view title) {
    // Read once, so that the created and modified times are equal.
    const std::string time = nowUTC();
    std::string s(kDecl);
    s += "<cp:coreProperties"
         " xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\""
         " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\""
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    s += "<dc:title>" + xmlText(title) + "</dc:title><dc:creator>" + xmlText(kDocxCreator) + "</dc:creator>\n";
    s += "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" + time +
         "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + time + "</dcterms:modified>\n";
    s += "</cp:coreProperties>";
    return s;
}

// The cells of every table as the writer lays them out, short rows filled; at most
// rows x longest row per table, which the body's own size bounds.
std::uint64_t tableCells(const std::vector<DocBlock>& blocks) {
    std::uint64_t cells = 0;
    for (const auto& b : blocks) {
        if (b.T != "table") continue;
        std::size_t cols = 0;
        for (const auto& row : b.Rows) cols = std::max(cols, row.size());
        // Rows of 1, 4 and 2 cells count as 3 * 4 = 12, as each is filled to the longest.
        cells += static_cast<std::uint64_t>(b.Rows.size()) * cols;
    }
    return cells;
}

// The main document, or false when it grows past `limit` bytes (checked after each block
// and, inside a table, before each cell).
bool document(DocBody& body, const std::vector<DocBlock>& blocks, std::uint64_t limit) {
    // Clamped before the cast: where size_t has 32 bits, a limit of 2^32 would otherwise turn into
    // 0.
    const auto cap = static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
    std::string& s = body.xml;
    s.reserve(64 * 1024);
    s += kDecl;
    s += "<w:document xmlns:w=\"" + std::string(kNsW) + "\" xmlns:r=\"" + std::string(kNsR) + "\" xmlns:wp=\"" +
         std::string(kNsWp) + "\"><w:body>";
    // The default sizes 22 and 15 match the 44 and 30 half points of the heading styles. A
    // paragraph's Space of 0 becomes 6 points, and a block of unknown type adds nothing.
    for (const auto& b : blocks) {
        if (b.T == "p")
            paraXMLKeep(body, b.Runs, "", b.Align, 12, b.Space == 0 ? 6 : b.Space, b.Keep);
        else if (b.T == "h1")
            paraXMLKeep(body, b.Runs, "Heading1", b.Align, 22, 8, false);
        else if (b.T == "h2")
            paraXMLKeep(body, b.Runs, "Heading2", b.Align, 15, 6, false);
        else if (b.T == "break")
            s += "<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:br w:type=\"page\"/></w:r></w:p>";
        else if (b.T == "table")
            tableXML(body, b, cap);
        // A table that tableXML left unfinished is already longer than cap, so the build ends here
        // and the broken markup never reaches the package.
        if (s.size() > cap) return false;
    }
    // The section settings come last in the body. Lengths are twentieths of a point: 11906 by
    // 16838 is A4 and a margin of 850 is 42.5 points. The id rFoot is defined in documentRels.
    s += "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rFoot\"/>"
         "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
         "<w:pgMar w:top=\"850\" w:right=\"850\" w:bottom=\"850\" w:left=\"850\" w:header=\"400\" w:footer=\"400\" "
         "w:gutter=\"0\"/><w:bidi/></w:sectPr></w:body></w:document>";
    return true;
}

}  // namespace

DocxBudget docxBudget(std::size_t requestBytes) {
    // Widened first so that 32 * size is computed in 64 bits on every platform. A request of 1000
    // bytes gives 5096 cells and 1048576 + 32000 = 1080576 bytes.
    const std::uint64_t size = requestBytes;
    return DocxBudget{4096 + size, (1u << 20) + 32 * size};
}

DocxBytes makeDocx(std::string_view title, std::string_view credit, const std::vector<DocBlock>& blocks,
                   const DocxBudget& budget) {
    DocxBytes result;
    auto refuse = [&result](std::string why) {
        result.bytes.clear();
        result.error = std::move(why);
        result.overBudget = true;
        return result;
    };
    // Counted before anything is built: the cells cost no bytes of the request.
    const std::uint64_t cells = tableCells(blocks);
    if (cells > budget.cells) return refuse("the tables have " + std::to_string(cells) + " cells, over the budget");

    DocBody body;
    if (!document(body, blocks, budget.bytes)) return refuse("the document grows over the budget");
    const auto& pics = body.pictures;

    ZipWriter zip;
    // The chain stops at the first part that fails, and the writer keeps the reason until it is
    // read below.
    bool ok = zip.add("[Content_Types].xml", contentTypes()) && zip.add("_rels/.rels", packageRels()) &&
              zip.add("word/_rels/document.xml.rels", documentRels(pics)) && zip.add("word/document.xml", body.xml) &&
              zip.add("word/styles.xml", styles()) && zip.add("word/footer1.xml", footer(credit)) &&
              zip.add("docProps/core.xml", coreProps(title));
    for (std::size_t i = 0; ok && i < pics.size(); ++i)
        ok = zip.add("word/media/pic" + std::to_string(i + 1) + "." + pics[i].ext, pics[i].data);
    // finish takes the archive out of the writer and sets its error text even on success, so ok
    // decides whether zip.error() counts.
    if (ok) ok = zip.finish(result.bytes);
    if (!ok) {
        result.bytes.clear();
        result.error = zip.error();
    }
    return result;
}

}  // namespace qelvorastimba

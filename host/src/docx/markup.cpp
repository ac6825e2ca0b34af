/*
 * Turns runs, pictures, paragraphs and tables of the document model into WordprocessingML,
 * appended piece by piece to one DocBody. A table writes its cells through paraXMLKeep, which
 * passes each run to runXML, which in turn hands a run holding an image to picXML. They share the
 * body: its xml only grows, so the order of calls is the order on the page, and the length of its
 * picture list gives the next picture number. Model text reaches the markup through addText, and
 * colours only after isColour has accepted them.
 */
#include "docx/markup.hpp"

#include <algorithm>

#include "text.hpp"

namespace qelvorastimba {

namespace {

// 510 points. The table's own width below repeats this number as a literal, so the two have to
// change together.
constexpr std::int64_t kTableWidth = 10200;  // twentieths of a point
// English Metric Units: 914400 to the inch, divided by 72 points.
constexpr std::int64_t kEmuPerPoint = 12700;
// The largest spacing and row height Word accepts, in points; beyond them a value is
// cut back so that the markup stays within the standard's ranges.
constexpr std::int64_t kMaxPoints = 1584;
// The widest column Word accepts, in twentieths of a point.
constexpr std::int64_t kMaxColumn = 31680;

void addInt(std::string& out, std::int64_t value) { out += std::to_string(value); }

// The character range of XML 1.0, which leaves out surrogates, U+FFFE and U+FFFF. Tab, line feed
// and carriage return pass here, but addText has already written them as references by then.
bool xmlAllows(char32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The character references written in place of markup characters, quotes and the three
// white-space controls; nothing for every other byte.
const char* entity(unsigned char c) {
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&#34;";
    case '\'': return "&#39;";
    // As references these survive parsing. Written raw, a carriage return would be read as a line
    // feed, and any of the three inside an attribute value as a space. Thus one escaping serves
    // both element text and attributes such as the style name.
    case '\t': return "&#x9;";
    case '\n': return "&#xA;";
    case '\r': return "&#xD;";
    default: return nullptr;
    }
}

// Each turn of the loop consumes at least one byte, in one of three ways: a plain run, a
// reference, or one decoded character. "a<b" gives "a", then "&lt;", then "b".
void addText(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The common case: a run of plain characters copied as one piece.
        if (c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'') {
            std::size_t j = i + 1;
            while (j < text.size()) {
                unsigned char d = static_cast<unsigned char>(text[j]);
                // The exact opposite of the test that opened the run. A character newly given a
                // reference in entity must be added to both tests, or it would be copied
                // unescaped.
                if (d < 0x20 || d >= 0x80 || d == '&' || d == '<' || d == '>' || d == '"' || d == '\'') break;
                ++j;
            }
            out.append(text, i, j - i);
            i = j;
            continue;
        }
        if (const char* escaped = entity(c)) {
            out += escaped;
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t n = decodeUTF8(text, i, cp);
        if (n == 0 || !xmlAllows(cp)) {
            appendUTF8(out, 0xFFFD);
            // An undecodable byte is skipped alone, so decoding resumes at the very next byte and
            // valid text after it is kept. A character that decodes but is not allowed is skipped
            // whole and gives one U+FFFD.
            i += n == 0 ? 1 : n;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
}

}  // namespace

bool isColour(std::string_view colour) {
    return colour.size() == 6 && std::all_of(colour.begin(), colour.end(), [](char c) { return hexDigit(c) >= 0; });
}

std::string xmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    addText(out, text);
    return out;
}

// Peels the data URL from the front: the head, the image type, then the base64 marker. Each step
// returns before the body is touched, so a refused picture leaves neither markup nor a gap in the
// numbering.
void picXML(DocBody& body, const DocRun& run) {
    std::string_view img = run.Img;
    constexpr std::string_view head = "data:image/";
    constexpr std::string_view tail = ";base64,";
    if (img.substr(0, head.size()) != head || img.find('\n') != std::string_view::npos) return;
    img.remove_prefix(head.size());
    std::string ext;
    if (img.substr(0, 3) == "png") {
        ext = "png";
        img.remove_prefix(3);
    } else if (img.substr(0, 4) == "jpeg") {
        ext = "jpg";
        img.remove_prefix(4);
    } else {
        return;
    }
    if (img.substr(0, tail.size()) != tail || img.size() == tail.size()) return;
    img.remove_prefix(tail.size());
    std::string data;
    if (!decodeBase64(img, data) || data.empty()) return;

    body.pictures.push_back({ext, std::move(data)});
    // Taken after the push, so the first picture is 1. The same number ties the embed reference
    // and the name in the markup to the picture's place in the list.
    const std::string n = std::to_string(body.pictures.size());

    // A height out of range falls back to the width already settled: W 120 and H 0 give a square
    // of 120 points, 1524000 units a side; W 0 and H 0 give 80 by 80.
    std::int64_t width = run.W >= 1 && run.W <= 500 ? run.W : 80;
    std::int64_t height = run.H >= 1 && run.H <= 700 ? run.H : width;
    std::string cx = std::to_string(width * kEmuPerPoint);
    std::string cy = std::to_string(height * kEmuPerPoint);

    std::string& out = body.xml;
    out += "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">";
    out += "<wp:extent cx=\"" + cx + "\" cy=\"" + cy + "\"/>";
    out += "<wp:docPr id=\"" + n + "\" name=\"Picture " + n + "\"/>";
    out +=
        "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
        "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
        "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">";
    out += "<pic:nvPicPr><pic:cNvPr id=\"" + n + "\" name=\"pic" + n + "." + ext + "\"/><pic:cNvPicPr/></pic:nvPicPr>";
    out += "<pic:blipFill><a:blip r:embed=\"img" + n + "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>";
    out += "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + cx + "\" cy=\"" + cy +
           "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>";
    out += "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

void runXML(DocBody& body, std::int64_t defaultSize, const DocRun& run) {
    if (!run.Img.empty()) {
        picXML(body, run);
        return;
    }
    std::string& out = body.xml;
    // Sizes are written in half-points, hence the doubling below: 11 points become 22. The
    // elements of the run properties follow the fixed order the schema asks for.
    std::int64_t size = run.Size >= 1 && run.Size <= 96 ? run.Size : defaultSize;
    out += "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>";
    if (run.B) out += "<w:b/><w:bCs/>";
    if (isColour(run.Color)) out += "<w:color w:val=\"" + run.Color + "\"/>";
    out += "<w:sz w:val=\"";
    addInt(out, size * 2);
    out += "\"/><w:szCs w:val=\"";
    addInt(out, size * 2);
    out += "\"/><w:rtl/></w:rPr>";
    std::string_view text = run.Text;
    // Splits at line feeds: "a\nb" gives a text element, a break and a second text element. Empty
    // text still gives one empty element, and a final line feed gives a break followed by an empty
    // one.
    for (bool first = true;; first = false) {
        if (!first) out += "<w:br/>";
        std::size_t cut = text.find('\n');
        out += "<w:t xml:space=\"preserve\">";
        addText(out, text.substr(0, cut));
        out += "</w:t>";
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    out += "</w:r>";
}

void paraXMLKeep(DocBody& body, const std::vector<DocRun>& runs, std::string_view style, std::string_view align,
                 std::int64_t defaultSize, std::int64_t after, bool keep) {
    std::string& out = body.xml;
    out += "<w:p><w:pPr>";
    // The schema fixes the order of paragraph properties: style, keep-with-next, direction,
    // spacing, alignment. A new property has to go in at its own place.
    if (!style.empty()) {
        out += "<w:pStyle w:val=\"";
        addText(out, style);
        out += "\"/>";
    }
    if (keep) out += "<w:keepNext/>";
    out += "<w:bidi/><w:spacing w:before=\"0\" w:after=\"";
    // Clamped before the conversion to twentieths of a point, so a huge value cannot overflow: 6
    // gives 120, a negative one 0, and anything above 1584 gives 31680.
    addInt(out, std::clamp<std::int64_t>(after, 0, kMaxPoints) * 20);
    out += "\"/>";
    if (align == "center") out += "<w:jc w:val=\"center\"/>";
    out += "</w:pPr>";
    for (const auto& run : runs) runXML(body, defaultSize, run);
    out += "</w:p>";
}

void tableXML(DocBody& body, const DocBlock& block, std::size_t limit) {
    std::string& out = body.xml;
    // The longest row sets the column count, and every other row is filled up to it.
    std::size_t cols = 0;
    for (const auto& row : block.Rows) cols = std::max(cols, row.size());
    if (cols == 0) return;

    std::vector<std::string> widths(cols);
    for (std::size_t i = 0; i < cols; ++i) {
        std::int64_t w = kTableWidth / static_cast<std::int64_t>(cols);
        if (i < block.Widths.size() && block.Widths[i] > 0)
            w = std::min(block.Widths[i], kMaxColumn) * kTableWidth / 100;
        widths[i] = std::to_string(std::min(w, kMaxColumn));
    }
    const std::string border = block.Border == "dashed" ? "dashed" : "single";
    const std::string line = "w:val=\"" + border + "\" w:sz=\"6\" w:space=\"0\" w:color=\"9A9A9A\"/>";

    out += "<w:tbl><w:tblPr><w:bidiVisual/><w:tblW w:w=\"10200\" w:type=\"dxa\"/>";
    // A centred table stands in the middle of the page whatever the cell margins, so that a
    // table of card backs lands behind its table of fronts on a sheet turned over.
    if (block.Align == "center") out += "<w:jc w:val=\"center\"/>";
    out += "<w:tblBorders>";
    for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
        out += "<w:";
        out += side;
        out += ' ';
        out += line;
    }
    out +=
        "</w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblCellMar>"
        "<w:top w:w=\"60\" w:type=\"dxa\"/><w:left w:w=\"100\" w:type=\"dxa\"/>"
        "<w:bottom w:w=\"60\" w:type=\"dxa\"/><w:right w:w=\"100\" w:type=\"dxa\"/>"
        "</w:tblCellMar></w:tblPr><w:tblGrid>";
    for (const auto& w : widths) out += "<w:gridCol w:w=\"" + w + "\"/>";
    out += "</w:tblGrid>";

    std::string height;
    if (block.Height > 0) height = std::to_string(std::min(block.Height, kMaxPoints) * 20);
    const std::string_view align = block.Center ? "center" : "";
    static const DocCell emptyCell;
    static const std::vector<DocRun> noRuns;

    for (std::size_t j = 0; j < block.Rows.size(); ++j) {
        const auto& row = block.Rows[j];
        // Every row but the last is kept with the next, so the table holds together without being
        // tied to what follows it.
        const bool keep = block.Keep && j + 1 < block.Rows.size();
        out += "<w:tr><w:trPr><w:cantSplit/>";
        if (j == 0 && block.Head) out += "<w:tblHeader/>";
        if (!height.empty()) out += "<w:trHeight w:val=\"" + height + "\" w:hRule=\"atLeast\"/>";
        out += "</w:trPr>";
        for (std::size_t k = 0; k < cols; ++k) {
            // Measures the whole body, earlier blocks included, and runs for filler cells too,
            // since a few short rows beside a long one can multiply into many cells.
            if (out.size() > limit) return;
            const DocCell& cell = k < row.size() ? row[k] : emptyCell;
            out += "<w:tc><w:tcPr><w:tcW w:w=\"" + widths[k] + "\" w:type=\"dxa\"/>";
            if (isColour(cell.Shade)) out += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + cell.Shade + "\"/>";
            if (block.Center) out += "<w:vAlign w:val=\"center\"/>";
            out += "</w:tcPr>";
            // A table cell must hold at least one paragraph, so an empty one is written here.
            if (cell.Paras.empty()) {
                paraXMLKeep(body, noRuns, "", align, 11, 2, keep);
            } else {
                for (const auto& para : cell.Paras) paraXMLKeep(body, para, "", align, 11, 2, keep);
            }
            out += "</w:tc>";
        }
        out += "</w:tr>";
    }
    out += "</w:tbl>";
    // Parts this table from a following one, as Word joins tables that touch.
    paraXMLKeep(body, noRuns, "", "", 11, 4, false);
}

DocBody runXML(std::int64_t defaultSize, const DocRun& run) {
    DocBody body;
    runXML(body, defaultSize, run);
    return body;
}

DocBody picXML(const DocRun& run) {
    DocBody body;
    picXML(body, run);
    return body;
}

DocBody paraXMLKeep(const std::vector<DocRun>& runs, std::string_view style, std::string_view align,
                    std::int64_t defaultSize, std::int64_t after, bool keep) {
    DocBody body;
    paraXMLKeep(body, runs, style, align, defaultSize, after, keep);
    return body;
}

// Uses the default limit, the largest size there is, so the table is always finished.
DocBody tableXML(const DocBlock& block) {
    DocBody body;
    tableXML(body, block);
    return body;
}

}  // namespace qelvorastimba

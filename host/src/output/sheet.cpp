/*
 * Turns rows of text cells into file bytes in memory, along two separate paths that share only the
 * input rows. The CSV path passes each cell through one field writer that settles the apostrophe
 * and the quoting. The workbook path builds fixed XML parts as strings, generates the sheet's XML
 * from the rows and packs them all into one ZIP archive. The parts refer to each other by path,
 * relationship ID and style index, so a change in one usually needs a matching change in another.
 */
#include "output/sheet.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "docx/markup.hpp"
#include "docx/zip.hpp"

namespace qelvorastimba {

namespace {

bool formulaLike(std::string_view s) {
    return !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t' || s[0] == '\r');
}

// The apostrophe goes in before the quoting test, so both rules can apply to one field: =A1,"x"
// becomes '=A1,"x" and is written as "'=A1,""x""".
void csvField(std::string& out, std::string_view s) {
    std::string field = formulaLike(s) ? "'" + std::string(s) : std::string(s);
    // The semicolon counts too, since spreadsheet programs in some locales split fields at it.
    const bool quote = field.find_first_of(",;\"\r\n") != std::string::npos ||
                       (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quote) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// The column letters of a 0-based column number: A, B, ..., Z, AA, ...
std::string columnName(std::size_t n) {
    std::string name;
    // Letters come out last first, in a base 26 that has no zero digit, hence the n - 1 at each
    // step. Column 27 becomes 28: 27 % 26 gives B, then n is 1 and gives A, so the name is AB.
    // Column 25 ends after one step as Z.
    for (++n; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    return name;
}

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

std::string sheetXML(const SheetRows& rows) {
    std::size_t width = 0;
    // Rows may differ in length; the longest one sets how many columns get a width.
    for (const auto& row : rows) width = std::max(width, row.size());
    std::string x(kXmlHead);
    // The frozen pane keeps row 1 in view while the rest scrolls from A2. The schema fixes the
    // order of the elements: sheetViews, then cols, then sheetData.
    x += "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<sheetViews><sheetView rightToLeft=\"1\" workbookViewId=\"0\">"
         "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
         "</sheetView></sheetViews>";
    // Without any cell the cols element is left out, because the schema wants at least one col in
    // it.
    if (width > 0) {
        // The word's column narrower than the forbidden words'.
        x += "<cols><col min=\"1\" max=\"1\" width=\"22\" customWidth=\"1\"/>";
        // One range covers all the other columns: a width of 3 gives min 2 and max 3. With a
        // single column the range would run backwards, from 2 to 1.
        if (width > 1) x += "<col min=\"2\" max=\"" + std::to_string(width) + "\" width=\"60\" customWidth=\"1\"/>";
        x += "</cols>";
    }
    x += "<sheetData>";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string n = std::to_string(r + 1);
        x += "<row r=\"" + n + "\">";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            // Skipping an empty cell moves nothing, as each cell carries its own reference: the
            // first row {"a", "", "b"} gives A1 and C1.
            if (rows[r][c].empty()) continue;
            // Style 1 is the second entry of cellXfs in the styles part, the bold one; cells
            // without an s attribute take entry 0. The preserve attribute keeps blanks at the ends
            // of a text.
            x += "<c r=\"" + columnName(c) + n + "\" t=\"inlineStr\"" + (r == 0 ? " s=\"1\"" : "") +
                 "><is><t xml:space=\"preserve\">" + xmlText(rows[r][c]) + "</t></is></c>";
        }
        x += "</row>";
    }
    x += "</sheetData></worksheet>";
    return x;
}

}  // namespace

std::string csvSheet(const SheetRows& rows) {
    // The byte-order mark stands once, before the first row, so no rows at all still give these
    // three bytes.
    std::string out = "\xEF\xBB\xBF";
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) out += ',';
            csvField(out, row[c]);
        }
        out += "\r\n";
    }
    return out;
}

Result<std::string> xlsxSheet(const SheetRows& rows) {
    const std::string head(kXmlHead);
    // Each PartName must match the name of an archive entry below, with a leading slash added.
    const std::string types =
        head +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "</Types>";
    const std::string rels =
        head +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    // The sheet's r:id is looked up in the workbook's own relationships below, not in the
    // package's.
    const std::string book = head +
                             "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                             "<sheets><sheet name=\"כרטיסים\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    // Targets here are relative to the xl folder, where the workbook lies, while the package's
    // relationships count from the root.
    const std::string bookRels =
        head +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/></Relationships>";
    // Fonts, fills and formats are referred to by position, so a new entry belongs at the end of
    // its list and its count must grow. The first two fills are reserved by spreadsheet programs
    // and stay as they are.
    const std::string styles =
        head +
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<fonts count=\"2\"><font><sz val=\"12\"/><name val=\"Arial\"/></font>"
        "<font><b/><sz val=\"12\"/><name val=\"Arial\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
        "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
        "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>"
        "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
        "</styleSheet>";

    ZipWriter zip;
    std::string archive;
    // The chain stops at the first step that fails, and the writer's error text becomes the
    // result's. finish comes last, once every part is in.
    if (!zip.add("[Content_Types].xml", types) || !zip.add("_rels/.rels", rels) || !zip.add("xl/workbook.xml", book) ||
        !zip.add("xl/_rels/workbook.xml.rels", bookRels) || !zip.add("xl/styles.xml", styles) ||
        !zip.add("xl/worksheets/sheet1.xml", sheetXML(rows)) || !zip.finish(archive))
        return Failure{zip.error()};
    return archive;
}

}  // namespace qelvorastimba

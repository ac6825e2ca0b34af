// The body markup of Word documents, checked against the exact text it must produce.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "docx/markup.hpp"
#include "text.hpp"

namespace qelvorastimba {
namespace {

// Stands first in the run properties of each text run expected below. w:cs is the complex-script
// font, the slot Word uses for Hebrew, so it is named beside the Latin ones.
const std::string kFonts = "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>";
// Takes half-points, the unit of w:sz, so a 12 point run is expected as sizes(24). The size is
// written twice because Word takes right-to-left text's size from w:szCs and other text's from
// w:sz.
std::string sizes(int halfPoints) {
    std::string v = std::to_string(halfPoints);
    return "<w:sz w:val=\"" + v + "\"/><w:szCs w:val=\"" + v + "\"/>";
}
// `text` goes in as it is, so a caller expecting special characters passes them already escaped,
// as in t("&lt;&amp;&#x9;"). Without xml:space="preserve" Word would drop spaces at either end of
// the text.
std::string t(const std::string& text) { return "<w:t xml:space=\"preserve\">" + text + "</w:t>"; }

// Sets nothing but the text. The look, size and picture members keep their defaults, and the
// "plain" case below shows that such a run takes the caller's default size and gets no bold or
// colour element.
DocRun text(std::string s) {
    DocRun r;
    r.Text = std::move(s);
    return r;
}

// Bytes that are not valid UTF-8 give one U+FFFD each: the two bytes of the overlong form give
// two, the four of the value above U+10FFFF give four. U+FFFE is well-formed UTF-8 but not an XML
// character, so its three bytes give a single mark. Tab, line feed and carriage return become
// numeric references, since an XML reader would turn a raw carriage return into a line feed. The
// NUL case passes its length because a plain literal would end at the NUL.
TEST(DocxMarkup, XmlTextEscapesAndReplaces) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain עברית", "plain עברית"},
        {"<a & b>", "&lt;a &amp; b&gt;"},
        {"\"q\" 'a'", "&#34;q&#34; &#39;a&#39;"},
        {"\t\n\r", "&#x9;&#xA;&#xD;"},
        {std::string("a\0b", 3),
         "a\xEF\xBF\xBD"
         "b"},                                                                     // NUL
        {"\x01\x1F\x7F", "\xEF\xBF\xBD\xEF\xBF\xBD\x7F"},                          // control characters; DEL is allowed
        {"\xFF", "\xEF\xBF\xBD"},                                                  // not UTF-8
        {"\xC3", "\xEF\xBF\xBD"},                                                  // cut sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong, one mark per byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a lone surrogate in UTF-8 form
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // U+FFFE, U+FFFF
        {"\xF0\x9F\x98\x80 \xEF\xBF\xBD", "\xF0\x9F\x98\x80 \xEF\xBF\xBD"},        // emoji and U+FFFD stay
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(xmlText(c.in), c.out) << "input: " << c.in;
}

// Compares whole runs, so the order of the properties is checked too: fonts, bold, colour, size,
// then w:rtl, the order the format's schema sets. A value that cannot be used costs just its own
// element or falls back; the run and its text are still written.
TEST(DocxMarkup, RunsWithTheirLook) {
    // An empty colour and a size of 0 mean "not set", so a case can vary one property and leave
    // the others out.
    auto look = [](std::string s, bool b, std::string colour, std::int64_t size) {
        DocRun r = text(std::move(s));
        r.B = b;
        r.Color = std::move(colour);
        r.Size = size;
        return r;
    };
    struct Case {
        std::string what;
        // In points, used when the run's own size is not taken. With 22 here and size 0 in the run
        // the result is 44 half-points; with 15 here and an out-of-range 200 it is 30.
        std::int64_t defaultSize;
        DocRun run;
        std::string out;
    } cases[] = {
        {"plain", 12, text("שלום"), "<w:r><w:rPr>" + kFonts + sizes(24) + "<w:rtl/></w:rPr>" + t("שלום") + "</w:r>"},
        {"empty text is one empty w:t", 12, text(""),
         "<w:r><w:rPr>" + kFonts + sizes(24) + "<w:rtl/></w:rPr>" + t("") + "</w:r>"},
        {"line feeds become breaks", 11, text("a\nb"),
         "<w:r><w:rPr>" + kFonts + sizes(22) + "<w:rtl/></w:rPr>" + t("a") + "<w:br/>" + t("b") + "</w:r>"},
        {"trailing line feed", 11, text("a\n"),
         "<w:r><w:rPr>" + kFonts + sizes(22) + "<w:rtl/></w:rPr>" + t("a") + "<w:br/>" + t("") + "</w:r>"},
        {"escaped text", 12, text("<&\t"),
         "<w:r><w:rPr>" + kFonts + sizes(24) + "<w:rtl/></w:rPr>" + t("&lt;&amp;&#x9;") + "</w:r>"},
        {"bold, lowercase colour, own size", 12, look("x", true, "a3122a", 18),
         "<w:r><w:rPr>" + kFonts + "<w:b/><w:bCs/><w:color w:val=\"a3122a\"/>" + sizes(36) + "<w:rtl/></w:rPr>" +
             t("x") + "</w:r>"},
        {"uppercase colour", 12, look("x", false, "A3122A", 0),
         "<w:r><w:rPr>" + kFonts + "<w:color w:val=\"A3122A\"/>" + sizes(24) + "<w:rtl/></w:rPr>" + t("x") + "</w:r>"},
        {"colour with # is left out", 12, look("x", false, "#a3122a", 0),
         "<w:r><w:rPr>" + kFonts + sizes(24) + "<w:rtl/></w:rPr>" + t("x") + "</w:r>"},
        {"colour not hex is left out", 12, look("x", false, "a3122g", 0),
         "<w:r><w:rPr>" + kFonts + sizes(24) + "<w:rtl/></w:rPr>" + t("x") + "</w:r>"},
        {"size 0 takes the heading default", 22, look("x", false, "", 0),
         "<w:r><w:rPr>" + kFonts + sizes(44) + "<w:rtl/></w:rPr>" + t("x") + "</w:r>"},
        {"size 200 takes the default", 15, look("x", false, "", 200),
         "<w:r><w:rPr>" + kFonts + sizes(30) + "<w:rtl/></w:rPr>" + t("x") + "</w:r>"},
        {"size 96 stays", 9, look("x", false, "", 96),
         "<w:r><w:rPr>" + kFonts + sizes(192) + "<w:rtl/></w:rPr>" + t("x") + "</w:r>"},
        {"size 1 stays", 9, look("x", false, "", 1),
         "<w:r><w:rPr>" + kFonts + sizes(2) + "<w:rtl/></w:rPr>" + t("x") + "</w:r>"},
        {"negative size takes the default", 9, look("x", false, "", -5),
         "<w:r><w:rPr>" + kFonts + sizes(18) + "<w:rtl/></w:rPr>" + t("x") + "</w:r>"},
    };
    // This form of runXML returns a body of its own, so its xml holds this one run and nothing
    // from the case before.
    for (const auto& c : cases) EXPECT_EQ(runXML(c.defaultSize, c.run).xml, c.out) << c.what;
}

// Spacing is given in points and written in twentieths of a point: 6 becomes 120 and 8 becomes
// 160. Negative values become 0 and large ones stop at 31680, which is 1584 points. The largest
// 64-bit number is among the cases because multiplying it by 20 before bounding it would overflow.
TEST(DocxMarkup, Paragraphs) {
    // Its 24 half-points match the default size of 12 that the loop below hands to paraXMLKeep for
    // every case.
    const std::string run = "<w:r><w:rPr>" + kFonts + sizes(24) + "<w:rtl/></w:rPr>" + t("x") + "</w:r>";
    struct Case {
        std::string what;
        std::vector<DocRun> runs;
        std::string style, align;
        std::int64_t after;
        // True asks for w:keepNext, which holds the paragraph on the same page as the one after
        // it.
        bool keep;
        std::string out;
    } cases[] = {
        {"no runs",
         {},
         "",
         "",
         6,
         false,
         "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/></w:pPr></w:p>"},
        {"everything",
         {text("x")},
         "Heading1",
         "center",
         8,
         true,
         "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:keepNext/><w:bidi/><w:spacing w:before=\"0\" "
         "w:after=\"160\"/><w:jc w:val=\"center\"/></w:pPr>" +
             run + "</w:p>"},
        {"only exactly center centres",
         {text("x"), text("x")},
         "",
         "Center",
         0,
         false,
         "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"0\"/></w:pPr>" + run + run + "</w:p>"},
        {"negative spacing is written as none",
         {},
         "",
         "",
         -3,
         false,
         "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"0\"/></w:pPr></w:p>"},
        {"spacing beyond Word's range is cut back",
         {},
         "",
         "",
         9223372036854775807LL,
         false,
         "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"31680\"/></w:pPr></w:p>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paraXMLKeep(c.runs, c.style, c.align, 12, c.after, c.keep).xml, c.out) << c.what;
}

// The outer list is the cell's paragraphs, the inner one the runs of each. An empty outer list is
// allowed: the table tests expect one empty paragraph in such a cell, since Word requires a cell
// to end with a paragraph.
DocCell cellOf(std::vector<std::vector<DocRun>> paras, std::string shade = "") {
    DocCell c;
    c.Paras = std::move(paras);
    c.Shade = std::move(shade);
    return c;
}

// Gives the text of the first group for each match, in document order, so `pattern` needs a group
// in parentheses.
std::vector<std::string> all(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    // Must be a named object that outlives the loop: the iterator keeps a pointer to the
    // expression, not a copy.
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1].str());
    return found;
}

// Counts matches that do not overlap, since the search resumes after the piece just found. `piece`
// must not be empty: the search would then find the same place again and the loop would not end.
std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

// Fixes the whole markup of a table with every option in use. The two columns share the 10200
// twentieths of a point equally, 5100 each, and the shaded cell differs from the other just by its
// w:shd element.
TEST(DocxMarkup, TableGolden) {
    DocBlock b;
    b.T = "table";
    b.Head = true;
    // Points again: 30 is expected as a w:trHeight of 600, with "atLeast" so that taller content
    // can still stretch the row.
    b.Height = 30;
    b.Center = true;
    b.Keep = true;
    b.Border = "dashed";
    // The second cell has no paragraphs, yet `want` holds an empty one for it with the same
    // spacing and alignment as a filled one.
    b.Rows = {{cellOf({{text("a")}}, "FFEEDD"), cellOf({})}};
    // Left open, without its closing tag, so that it serves both the cell with a run and the cell
    // without one.
    const std::string cellPara =
        "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"40\"/>"
        "<w:jc w:val=\"center\"/></w:pPr>";
    // The shared tail of the six border elements; `want` puts each element's name in front of it.
    const std::string line = "w:val=\"dashed\" w:sz=\"6\" w:space=\"0\" w:color=\"9A9A9A\"/>";
    const std::string want =
        "<w:tbl><w:tblPr><w:bidiVisual/><w:tblW w:w=\"10200\" w:type=\"dxa\"/><w:tblBorders>"
        "<w:top " +
        line + "<w:left " + line + "<w:bottom " + line + "<w:right " + line + "<w:insideH " + line + "<w:insideV " +
        line +
        "</w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblCellMar><w:top w:w=\"60\" w:type=\"dxa\"/>"
        "<w:left w:w=\"100\" w:type=\"dxa\"/><w:bottom w:w=\"60\" w:type=\"dxa\"/><w:right w:w=\"100\" "
        "w:type=\"dxa\"/></w:tblCellMar></w:tblPr>"
        "<w:tblGrid><w:gridCol w:w=\"5100\"/><w:gridCol w:w=\"5100\"/></w:tblGrid>"
        "<w:tr><w:trPr><w:cantSplit/><w:tblHeader/><w:trHeight w:val=\"600\" w:hRule=\"atLeast\"/></w:trPr>"
        "<w:tc><w:tcPr><w:tcW w:w=\"5100\" w:type=\"dxa\"/><w:shd w:val=\"clear\" w:color=\"auto\" "
        "w:fill=\"FFEEDD\"/><w:vAlign w:val=\"center\"/></w:tcPr>" +
        cellPara + "<w:r><w:rPr>" + kFonts + sizes(22) + "<w:rtl/></w:rPr>" + t("a") +
        "</w:r></w:p></w:tc>"
        "<w:tc><w:tcPr><w:tcW w:w=\"5100\" w:type=\"dxa\"/><w:vAlign w:val=\"center\"/></w:tcPr>" +
        cellPara +
        "</w:p></w:tc></w:tr></w:tbl>"
        "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"80\"/></w:pPr></w:p>";
    // One row is also the last row: no keep-with-next.
    EXPECT_EQ(tableXML(b).xml, want);
}

// Widths are percentages of 10200: 8, 28 and 64 give 816, 2856 and 6528. A column whose width is
// missing, zero or negative gets an equal share of the whole table, not of what the others leave:
// with {50} and three columns the result is 5100, 3400, 3400. Shares are rounded down, so seven
// columns get 1457 each, 10199 together. A column is cut back at 31680, as 1000 percent (102000)
// shows.
TEST(DocxMarkup, TableShapes) {
    // Each number is the count of cells in one row, so {3, 3} builds two rows of three. Inside the
    // lambda the parameter hides the sizes() helper above.
    auto rows = [](std::vector<std::size_t> sizes) {
        std::vector<std::vector<DocCell>> r;
        for (auto n : sizes) r.emplace_back(n, cellOf({{text("x")}}));
        return r;
    };
    struct Case {
        std::string what;
        std::vector<std::size_t> rows;
        std::vector<std::int64_t> widths;
        // The column widths as they appear in the markup, kept as text because all() returns text.
        std::vector<std::string> grid;
    } cases[] = {
        {"seven equal columns", {7}, {}, std::vector<std::string>(7, "1457")},
        {"one width of three", {3}, {50}, {"5100", "3400", "3400"}},
        {"host list", {3, 3}, {8, 28, 64}, {"816", "2856", "6528"}},
        {"zero and negative widths share equally", {3}, {0, -10, 20}, {"3400", "3400", "2040"}},
        {"score table of two teams", {3}, {}, {"3400", "3400", "3400"}},
        {"score table of three teams", {4}, {}, {"2550", "2550", "2550", "2550"}},
        {"score table of four teams", {5}, {}, {"2040", "2040", "2040", "2040", "2040"}},
        {"widths beyond Word's range are cut back", {2}, {9223372036854775807LL, 1000}, {"31680", "31680"}},
    };
    for (const auto& c : cases) {
        DocBlock b;
        b.Rows = rows(c.rows);
        b.Widths = c.widths;
        std::string xml = tableXML(b).xml;
        EXPECT_EQ(all(xml, "<w:gridCol w:w=\"(\\d+)\"/>"), c.grid) << c.what;
        // Every row has as many cells as the grid, each as wide as its column.
        auto cellWidths = all(xml, "<w:tcW w:w=\"(\\d+)\"");
        // Stops the test on a wrong count, because the loop below finds a cell's column from its
        // position and would compare the wrong pairs after a missing cell.
        ASSERT_EQ(cellWidths.size(), c.grid.size() * c.rows.size()) << c.what;
        // Cells come row by row, so the remainder is the column: in the two-row host list, cell 4
        // falls in column 1 and must be 2856 wide.
        for (std::size_t i = 0; i < cellWidths.size(); ++i)
            EXPECT_EQ(cellWidths[i], c.grid[i % c.grid.size()]) << c.what;
        // With no border named the style is "single". It is written once for each of the table's
        // six lines, however many cells there are.
        EXPECT_EQ(count(xml, "w:val=\"single\""), 6u) << c.what;
    }
}

TEST(DocxMarkup, TableRowsAndCells) {
    // A row of three and a row of one: the short row is filled with two empty cells.
    DocBlock b;
    b.Rows = {{cellOf({{text("a")}}), cellOf({{text("b")}}), cellOf({{text("c")}})}, {cellOf({{text("d")}})}};
    std::string xml = tableXML(b).xml;
    EXPECT_EQ(count(xml, "<w:tr>"), 2u);
    EXPECT_EQ(count(xml, "<w:tc>"), 6u);
    EXPECT_EQ(count(xml, "<w:p>"), 7u);  // six cell paragraphs and the one after the table
    // A cell with a run followed by one without can only be "d" and its first filler, as the other
    // cells all hold text. The filler must have the column's full width and a paragraph of its
    // own.
    EXPECT_NE(xml.find("</w:r></w:p></w:tc><w:tc><w:tcPr><w:tcW w:w=\"3400\" w:type=\"dxa\"/></w:tcPr>"
                       "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"40\"/></w:pPr></w:p></w:tc>"),
              std::string::npos);
    // From here to w:shd: an option left unset writes no element at all, rather than one with a
    // neutral value.
    EXPECT_EQ(xml.find("w:trHeight"), std::string::npos);
    EXPECT_EQ(xml.find("w:tblHeader"), std::string::npos);
    EXPECT_EQ(xml.find("w:vAlign"), std::string::npos);
    EXPECT_EQ(xml.find("w:jc"), std::string::npos);
    EXPECT_EQ(xml.find("w:shd"), std::string::npos);

    // keep: the paragraphs of every row but the last stay with the next.
    DocBlock k;
    k.Keep = true;
    k.Head = true;
    k.Height = 220;
    // The first row's cell has two paragraphs, so the expected count of w:keepNext is two for that
    // row, one for the second and none for the last: three.
    k.Rows = {{cellOf({{text("1")}, {text("1b")}})}, {cellOf({{text("2")}})}, {cellOf({{text("3")}})}};
    xml = tableXML(k).xml;
    EXPECT_EQ(count(xml, "<w:keepNext/>"), 3u);
    // The mark stands in the paragraph's properties, ahead of its text, so the last one must come
    // before the text "2" and none may follow it.
    EXPECT_LT(xml.rfind("<w:keepNext/>"), xml.find(t("2")));
    EXPECT_EQ(xml.find("<w:keepNext/>", xml.find(t("2"))), std::string::npos);
    // Head marks the first row alone as the repeated heading, while the height, 220 points or 4400
    // twentieths, is written on each of the three rows.
    EXPECT_EQ(count(xml, "<w:tblHeader/>"), 1u);
    EXPECT_EQ(count(xml, "<w:trHeight w:val=\"4400\" w:hRule=\"atLeast\"/>"), 3u);

    // A shade with "#" or of the wrong length gives no fill.
    DocBlock s;
    s.Rows = {{cellOf({}, "#FFEEDD"), cellOf({}, "FFEED"), cellOf({}, "ffeedd")}};
    xml = tableXML(s).xml;
    // The accepted shade comes out in the letter case it was given in.
    EXPECT_EQ(all(xml, "w:fill=\"([^\"]*)\""), std::vector<std::string>{"ffeedd"});

    // align "center" centres the table itself on the page, after its width; no other value does.
    DocBlock c;
    c.Rows = {{cellOf({{text("a")}})}};
    c.Align = "center";
    // Searched as one unbroken piece because the order matters: the schema wants w:jc after w:tblW
    // and before w:tblBorders.
    EXPECT_NE(tableXML(c).xml.find("<w:tblW w:w=\"10200\" w:type=\"dxa\"/><w:jc w:val=\"center\"/><w:tblBorders>"),
              std::string::npos);
    c.Align = "right";
    EXPECT_EQ(tableXML(c).xml.find("w:jc"), std::string::npos);

    // Rows only of empty lists, or none at all, give nothing, not even the paragraph.
    DocBlock empty;
    EXPECT_EQ(tableXML(empty).xml, "");
    // Two rows with no cells leave no column to share the width, so this counts as an empty table
    // just as no rows do.
    empty.Rows = {{}, {}};
    EXPECT_EQ(tableXML(empty).xml, "");
}

const std::string kPng1 = "iVBORw0KGgo=";  // the PNG signature: 8 bytes

// Sizes are in points, written as 12700 drawing units each: 40 by 30 becomes 508000 by 381000. The
// picture's one number appears as the drawing's ID, in "pic1.png" and in the relationship name
// "img1", which must agree with the package that later stores the bytes.
TEST(DocxMarkup, PictureGolden) {
    DocRun r;
    r.Img = "data:image/png;base64," + kPng1;
    r.W = 40;
    r.H = 30;
    // Text and bold are set to show that a picture takes over the run: `want` has neither a w:t
    // nor run properties.
    r.Text = "ignored";
    r.B = true;
    const std::string want =
        "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">"
        "<wp:extent cx=\"508000\" cy=\"381000\"/><wp:docPr id=\"1\" name=\"Picture 1\"/>"
        "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
        "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
        "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
        "<pic:nvPicPr><pic:cNvPr id=\"1\" name=\"pic1.png\"/><pic:cNvPicPr/></pic:nvPicPr>"
        "<pic:blipFill><a:blip r:embed=\"img1\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
        "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"508000\" cy=\"381000\"/></a:xfrm>"
        "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>"
        "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
    const DocBody body = runXML(12, r);
    EXPECT_EQ(body.xml, want);
    // The body carries the decoded bytes beside the markup, in the order of the numbers, so
    // picture n is at index n - 1.
    ASSERT_EQ(body.pictures.size(), 1u);
    EXPECT_EQ(body.pictures[0].ext, "png");
    EXPECT_EQ(body.pictures[0].data, "\x89PNG\r\n\x1a\n");
}

// A width outside 1 to 500 falls back to 80, and a height outside 1 to 700 falls back to the width
// already settled. So 600 by 100 becomes 80 by 100, 10 by 701 becomes 10 by 10, and -1 by -1
// becomes 80 by 80. The refusals need an exact prefix with "png" or "jpeg" in lowercase and strict
// Base64 that yields at least one byte.
TEST(DocxMarkup, PictureSizesAndRefusals) {
    struct Case {
        std::string what, img;
        std::int64_t w, h;
        std::string extent;  // empty: nothing is written
    } cases[] = {
        {"0 by 0 is 80 by 80", "data:image/png;base64," + kPng1, 0, 0, "cx=\"1016000\" cy=\"1016000\""},
        {"too wide falls back, height stays", "data:image/png;base64," + kPng1, 600, 100,
         "cx=\"1016000\" cy=\"1270000\""},
        {"largest", "data:image/jpeg;base64,/9j/", 500, 700, "cx=\"6350000\" cy=\"8890000\""},
        {"height follows the width", "data:image/jpeg;base64,/9j/", 10, 701, "cx=\"127000\" cy=\"127000\""},
        {"negative sizes", "data:image/jpeg;base64,/9j/", -1, -1, "cx=\"1016000\" cy=\"1016000\""},
        {"gif", "data:image/gif;base64,R0lGODlh", 10, 10, ""},
        {"jpg is not a type", "data:image/jpg;base64,/9j/", 10, 10, ""},
        {"uppercase type", "data:image/PNG;base64," + kPng1, 10, 10, ""},
        {"no data", "data:image/png;base64,", 10, 10, ""},
        {"broken Base64", "data:image/png;base64,iVBOR!0KGgo=", 10, 10, ""},
        {"unpadded Base64", "data:image/png;base64,iVBORw0KGgo", 10, 10, ""},
        {"decodes to nothing", "data:image/png;base64,====", 10, 10, ""},
        {"line feed", "data:image/png;base64,iVBO\nRw0KGgo=", 10, 10, ""},
        {"not a data URL", "https://example.com/a.png", 10, 10, ""},
        {"missing base64 marker", "data:image/png," + kPng1, 10, 10, ""},
    };
    // One body for all the cases: the pictures it takes are numbered in turn.
    DocBody body;
    // How many pictures the body should hold so far, which is also the number expected for the
    // latest one.
    std::size_t numbered = 0;
    for (const auto& c : cases) {
        DocRun r;
        r.Img = c.img;
        r.W = c.w;
        r.H = c.h;
        // runXML appends to the shared body, so the text from this offset on is what the present
        // case added.
        const std::size_t before = body.xml.size();
        runXML(body, 12, r);
        const std::string xml = body.xml.substr(before);
        if (c.extent.empty()) {
            // A refused picture leaves no trace: no empty run in the markup and no entry in the
            // list, so it uses up no number.
            EXPECT_EQ(xml, "") << c.what;
            EXPECT_EQ(body.pictures.size(), numbered) << c.what;
            continue;
        }
        ++numbered;
        // The size is written twice, once for the space kept in the line and once for the shape
        // itself, and the two must agree.
        EXPECT_NE(xml.find("<wp:extent " + c.extent + "/>"), std::string::npos) << c.what << ": " << xml;
        EXPECT_NE(xml.find("<a:ext " + c.extent + "/>"), std::string::npos) << c.what;
        EXPECT_NE(xml.find("r:embed=\"img" + std::to_string(numbered) + "\""), std::string::npos) << c.what;
        EXPECT_EQ(body.pictures.size(), numbered) << c.what;
    }
    ASSERT_EQ(body.pictures.size(), 5u);
    // Index 2 is the "largest" case. The type "jpeg" gives the file ending "jpg", although
    // "image/jpg" is refused as a type.
    EXPECT_EQ(body.pictures[2].ext, "jpg");
    EXPECT_EQ(body.pictures[2].data, "\xFF\xD8\xFF");
}

// The refused gif stands before the png, which must still become number 1. The numbering then runs
// on from the paragraph into the table, because both calls append to the same body.
TEST(DocxMarkup, PicturesNumberedInBodyOrder) {
    DocRun png;
    png.Img = "data:image/png;base64," + kPng1;
    DocRun jpeg;
    jpeg.Img = "data:image/jpeg;base64,/9j/";
    DocRun gif;
    gif.Img = "data:image/gif;base64,R0lGODlh";
    DocBody body;
    paraXMLKeep(body, {text("a"), gif, png}, "", "", 12, 6, false);
    DocBlock b;
    b.Rows = {{cellOf({{text("x")}}), cellOf({{jpeg}})}};
    tableXML(body, b);
    EXPECT_EQ(all(body.xml, "r:embed=\"([^\"]+)\""), (std::vector<std::string>{"img1", "img2"}));
    EXPECT_EQ(all(body.xml, "<wp:docPr id=\"(\\d+)\""), (std::vector<std::string>{"1", "2"}));
    // The pattern's lowercase "pic" passes over the "Picture 1" names of wp:docPr and finds the
    // file names alone.
    EXPECT_EQ(all(body.xml, "name=\"(pic[^\"]+)\""), (std::vector<std::string>{"pic1.png", "pic2.jpg"}));
    ASSERT_EQ(body.pictures.size(), 2u);
    EXPECT_EQ(body.pictures[1].ext, "jpg");
    // Another document numbers its own pictures from 1 again.
    const DocBody other = tableXML(b);
    EXPECT_EQ(all(other.xml, "r:embed=\"([^\"]+)\""), (std::vector<std::string>{"img1"}));
    ASSERT_EQ(other.pictures.size(), 1u);
}

// Padding may stand just at the end and must fill the last group: "QQ==" is "A", while "QQ=" and
// "QQ==QUJD" fail. "+/+/" uses the alphabet's last two characters, 62 and 63, and gives FB FF BF;
// their URL-safe forms "-" and "_" are refused. Empty text decodes successfully to nothing, so a
// caller that needs bytes has to check for that itself.
TEST(DocxMarkup, Base64) {
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    } cases[] = {
        {"", true, ""},
        {"QQ==", true, "A"},
        {"QUI=", true, "AB"},
        {"QUJD", true, "ABC"},
        {"+/+/", true, "\xFB\xFF\xBF"},
        {"QQ=", false, ""},
        {"Q===", false, ""},
        {"QQ==QUJD", false, ""},
        {"QU=D", false, ""},
        {"QUJD\r", false, ""},
        {"-_-_", false, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(decodeBase64(c.in, out), c.ok) << c.in;
        // After a failure the content of `out` is left unchecked, so these cases promise nothing
        // about it.
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

}  // namespace
}  // namespace qelvorastimba

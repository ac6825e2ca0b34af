// The Word package: the ZIP container, the parts and their order, the relationships and
// the picture numbering, checked by our own strict reader and by unzip and xmllint.
#include <gtest/gtest.h>

#include <list>
#include <regex>
#include <thread>

#include "docx/markup.hpp"
#include "docx/model.hpp"
#include "docx/package.hpp"
#include "docx/zip.hpp"
#include "docx_support.hpp"
#include "support/support.hpp"

namespace qelvorastimba {
namespace {

using namespace docxtest;

// Builds archives in memory, reads them back with readZip and compares entry names, headers and
// contents. ZipWriter is filled by add and closed once by finish, and its failures stick. makeDocx
// runs the whole path from blocks to package and returns either bytes or the reason there are
// none, with overBudget as a separate flag. This list gives the fixed parts in archive order;
// pictures follow it, so the list's size is also the index of the first one.
const std::vector<std::string> kParts = {"[Content_Types].xml", "_rels/.rels",     "word/_rels/document.xml.rels",
                                         "word/document.xml",   "word/styles.xml", "word/footer1.xml",
                                         "docProps/core.xml"};
// The line feed at the end is part of it. Comparisons of whole parts put this in front of the
// expected text.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

DocRun text(std::string s) {
    DocRun r;
    r.Text = std::move(s);
    return r;
}

// Neither the type nor the data is checked here, so the same helper makes pictures that the
// builder must refuse. Width and height stay unset and take their fallback.
DocRun picture(const std::string& type, const std::string& base64) {
    DocRun r;
    r.Img = "data:image/" + type + ";base64," + base64;
    return r;
}

// The first argument is the block kind that decides how, or whether, makeDocx writes the block.
DocBlock para(std::string t, std::vector<DocRun> runs) {
    DocBlock b;
    b.T = std::move(t);
    b.Runs = std::move(runs);
    return b;
}

// In the order the reader returns them, so comparing with a list checks order and completeness
// together.
std::vector<std::string> names(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> n;
    for (const auto& e : entries) n.push_back(e.name);
    return n;
}

// Cuts out what the blocks produced, without the namespaces before it and the page settings after
// it. The 8 is the length of "<w:body>".
std::string bodyOf(const std::string& document) {
    auto from = document.find("<w:body>"), to = document.find("<w:sectPr>");
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    return document.substr(from + 8, to - from - 8);
}

TEST(DocxZip, EntriesAreStoredWholeAndFindable) {
    ZipWriter zip;
    std::string binary;
    // 70000 bytes do not fit in 16 bits, nor in a single stored block of deflate. The bytes repeat
    // every 251 values and include zeros, so cutting at a NUL would show as well.
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) % 251);
    ASSERT_TRUE(zip.add("empty.txt", ""));
    ASSERT_TRUE(zip.add("a/b.bin", binary));
    ASSERT_TRUE(zip.add("שם.txt", "עברית"));
    std::string archive;
    // Writes the directory and closes the writer, which is why the add further down has to fail.
    ASSERT_TRUE(zip.finish(archive));
    auto entries = readZip(archive);
    ASSERT_EQ(names(entries), (std::vector<std::string>{"empty.txt", "a/b.bin", "שם.txt"}));
    EXPECT_EQ(entries[0].data, "");
    EXPECT_EQ(entries[1].data, binary);
    EXPECT_EQ(entries[2].flags, 1 << 11);  // a name outside ASCII is marked as UTF-8
    EXPECT_EQ(entries[2].data, "עברית");
    // Method 8 is deflate and is used even for the empty entry. Zero time and date keep the clock
    // out of the archive headers.
    for (const auto& e : entries) {
        EXPECT_EQ(e.method, 8) << e.name;
        EXPECT_EQ(e.time, 0) << e.name;
        EXPECT_EQ(e.date, 0) << e.name;
    }

    TempDir dir;
    writeText(dir.path() / "t.zip", archive);
    // An independent check: unzip tests each entry against its stored CRC. The error stream is
    // joined in so that the failure message shows it.
    Ran test = run("unzip -t " + quote(dir.path() / "t.zip") + " 2>&1");
    EXPECT_EQ(test.status, 0) << test.out;

    // A finished writer takes nothing more, and says so.
    EXPECT_FALSE(zip.add("late", "x"));
    EXPECT_FALSE(zip.error().empty());
    ZipWriter bad;
    // An empty name is refused, and the refusal sticks: the valid entry after it and finish fail
    // too. A caller may therefore add everything and look only at the result of finish.
    EXPECT_FALSE(bad.add("", "x"));
    EXPECT_FALSE(bad.add("fine", "x"));
    EXPECT_FALSE(bad.finish(archive));
}

TEST(DocxZip, RefusesWhatWouldNeedZip64) {
    // The directory counts entries in 16 bits: 65535 fit, the next one is refused rather
    // than written into an archive that no reader could open.
    ZipWriter zip;
    // The names run from e0 to e65534. ASSERT ends the loop at the first refusal instead of
    // reporting thousands.
    for (int i = 0; i < 0xFFFF; ++i) ASSERT_TRUE(zip.add("e" + std::to_string(i), "")) << i;
    EXPECT_FALSE(zip.add("one too many", ""));
    EXPECT_FALSE(zip.error().empty());
    std::string archive;
    // The refused entry spoils the whole archive, so no file is delivered with an entry silently
    // missing.
    EXPECT_FALSE(zip.finish(archive));
}

TEST(DocxPackage, PartsInOrderWithoutPictures) {
    DocxBytes built = makeDocx("כותרת", "קרדיט", {para("p", {text("שלום")})});
    ASSERT_TRUE(built.ok()) << built.error;
    auto entries = readZip(built.bytes);
    // ASSERT, because the checks that follow look up parts by name.
    ASSERT_EQ(names(entries), kParts);
    for (const auto& e : entries) {
        // Zero also means that no name needed the UTF-8 mark, as the part names are plain ASCII.
        EXPECT_EQ(e.flags, 0) << e.name;  // sizes and CRC in the local header, no data descriptor
        EXPECT_EQ(e.method, 8) << e.name;
        EXPECT_EQ(e.time, 0) << e.name;
        EXPECT_EQ(e.date, 0) << e.name;
        EXPECT_EQ(e.data.rfind(kDecl, 0), 0u) << e.name;
    }
    // Compared whole, to show that without pictures there are just these two relationships.
    // "rFoot" is the id by which the page settings below refer to the footer.
    const std::string rels = entryData(entries, "word/_rels/document.xml.rels");
    EXPECT_EQ(rels, kDecl +
                        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
                        "<Relationship Id=\"rStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/styles\" Target=\"styles.xml\"/>\n"
                        "<Relationship Id=\"rFoot\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/footer\" Target=\"footer1.xml\"/>\n"
                        "</Relationships>");
    // The root relationships are how a reader finds the main document; it does not go by the path.
    const std::string pkg = entryData(entries, "_rels/.rels");
    EXPECT_NE(pkg.find("Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                       "officeDocument\" Target=\"word/document.xml\""),
              std::string::npos);
    EXPECT_NE(pkg.find("Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                       "core-properties\" Target=\"docProps/core.xml\""),
              std::string::npos);
    // Both picture types are declared even in a document without pictures, so this part does not
    // depend on the content.
    const std::string types = entryData(entries, "[Content_Types].xml");
    for (const char* piece :
         {"<Default Extension=\"png\" ContentType=\"image/png\"/>\n",
          "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>\n",
          "<Override PartName=\"/word/footer1.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>\n",
          "<Override PartName=\"/docProps/core.xml\" "
          "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>\n"})
        EXPECT_NE(types.find(piece), std::string::npos) << piece;

    const std::string document = entryData(entries, "word/document.xml");
    // The page is A4 in twentieths of a point. Less the two side margins, 11906 - 850 - 850 leaves
    // 10206, which is just enough for the table width of 10200.
    EXPECT_NE(document.find("<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rFoot\"/>"
                            "<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"850\" w:right=\"850\" "
                            "w:bottom=\"850\" w:left=\"850\" w:header=\"400\" w:footer=\"400\" w:gutter=\"0\"/>"
                            "<w:bidi/></w:sectPr></w:body></w:document>"),
              std::string::npos);

    TempDir dir;
    writeText(dir.path() / "a.docx", built.bytes);
    // The external tools work on files, so the archive goes to disk first.
    checkWithTools(dir.path() / "a.docx", entries, dir.path());
}

// Nine blocks go in and six come out. Kinds match exactly, so "P", "heading" and the empty kind
// are dropped with their text, while a "break" keeps its page break and loses its runs.
TEST(DocxPackage, BlocksAndTheirDefaults) {
    DocBlock p = para("p", {text("a")});
    DocBlock spaced = para("p", {});
    // A given space replaces the default, 3 points becoming 60. Where none is set, h1 gets 8
    // points (160), and h2 and p get 6 (120).
    spaced.Space = 3;
    spaced.Keep = true;
    spaced.Align = "center";
    DocBlock table;
    table.T = "table";
    table.Rows = {{DocCell{}}};
    std::vector<DocBlock> blocks = {para("h1", {text("ראשית")}),
                                    para("P", {text("lost")}),
                                    para("h2", {}),
                                    para("heading", {text("lost")}),
                                    para("", {text("lost")}),
                                    p,
                                    para("break", {text("lost")}),
                                    spaced,
                                    table};
    DocxBytes built = makeDocx("", "", blocks);
    ASSERT_TRUE(built.ok());
    const std::string body = bodyOf(entryData(readZip(built.bytes), "word/document.xml"));
    // Ends before the sizes, because h1 text defaults to 22 points (44) and a paragraph to 12
    // (24).
    const std::string run = "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>";
    // The table's markup comes from tableXML itself. Its exact text is pinned in the markup tests;
    // here only its place and its being taken over unchanged matter.
    const std::string want =
        "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:bidi/><w:spacing w:before=\"0\" w:after=\"160\"/></w:pPr>" + run +
        "<w:sz w:val=\"44\"/><w:szCs w:val=\"44\"/><w:rtl/></w:rPr><w:t xml:space=\"preserve\">ראשית</w:t>"
        "</w:r></w:p>"
        "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/>"
        "</w:pPr></w:p>"
        "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/></w:pPr>" +
        run +
        "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:rtl/></w:rPr><w:t xml:space=\"preserve\">a</w:t>"
        "</w:r></w:p>"
        "<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:br w:type=\"page\"/></w:r></w:p>"
        "<w:p><w:pPr><w:keepNext/><w:bidi/><w:spacing w:before=\"0\" w:after=\"60\"/>"
        "<w:jc w:val=\"center\"/></w:pPr></w:p>" +
        tableXML(table).xml;
    EXPECT_EQ(body, want);
}

// A document without blocks or credit is still a full package with the same seven parts.
TEST(DocxPackage, EmptyModelFooterAndCoreProperties) {
    // The title carries characters that need escaping, among them a line feed, which must reach
    // the core properties as a character reference.
    DocxBytes built = makeDocx("a & b <c>\nשורה", "", {});
    ASSERT_TRUE(built.ok());
    auto entries = readZip(built.bytes);
    ASSERT_EQ(names(entries), kParts);
    // The page settings follow the opening tag directly; no paragraph is put in for an empty
    // document.
    EXPECT_NE(entryData(entries, "word/document.xml").find("<w:body><w:sectPr>"), std::string::npos);
    // The footer keeps its paragraph and run even when the credit is empty, and the title does not
    // stand in for it.
    EXPECT_EQ(entryData(entries, "word/footer1.xml"),
              kDecl +
                  "<w:ftr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                  "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"0\"/><w:jc w:val=\"center\"/></w:pPr>"
                  "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>"
                  "<w:color w:val=\"7A7A86\"/><w:sz w:val=\"18\"/><w:szCs w:val=\"18\"/><w:rtl/></w:rPr>"
                  "<w:t xml:space=\"preserve\"></w:t></w:r></w:p></w:ftr>");
    const std::string core = entryData(entries, "docProps/core.xml");
    std::smatch m;
    // The time of building cannot be known in advance. It is picked out of the part, checked for
    // its shape, and then placed in the expected text, which also shows that "created" and
    // "modified" are the same moment.
    ASSERT_TRUE(std::regex_search(core, m, std::regex("<dcterms:created xsi:type=\"dcterms:W3CDTF\">([^<]*)<")));
    const std::string time = m[1].str();
    EXPECT_TRUE(std::regex_match(time, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ"))) << time;
    EXPECT_EQ(core, kDecl +
                        "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                        "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                        "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                        "<dc:title>a &amp; b &lt;c&gt;&#xA;שורה</dc:title><dc:creator>קומברית · תמרוגל</dc:creator>\n"
                        "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" +
                        time + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + time +
                        "</dcterms:modified>\n</cp:coreProperties>");

    TempDir dir;
    writeText(dir.path() / "empty.docx", built.bytes);
    checkWithTools(dir.path() / "empty.docx", entries, dir.path());
}

const std::string kPng = "iVBORw0KGgo=";
// Decodes to six bytes, the fifth of them zero. That is why the check on the media entry builds
// its string with an explicit length.
const std::string kJpeg = "/9j/4AAQ";

// Follows pictures from the blocks to the media files and their relationships. Two of the four are
// refused, and the accepted ones must still be numbered 1 and 2 in document order.
TEST(DocxPackage, PicturesBecomeMediaAndRelationships) {
    DocBlock table;
    table.T = "table";
    table.Rows = {{DocCell{{{picture("jpeg", kJpeg)}}, ""}}};
    // The GIF sits between the accepted pictures and the undecodable PNG comes after them, so a
    // number spent on a refusal would show as a gap or an extra entry.
    std::vector<DocBlock> blocks = {para("p", {picture("png", kPng), picture("gif", "R0lG")}), table,
                                    para("h2", {picture("png", "broken!")})};
    DocxBytes built = makeDocx("t", "c", blocks);
    ASSERT_TRUE(built.ok());
    auto entries = readZip(built.bytes);
    std::vector<std::string> want = kParts;
    want.push_back("word/media/pic1.png");
    want.push_back("word/media/pic2.jpg");
    ASSERT_EQ(names(entries), want);
    // Index 7 is the first entry after the seven fixed parts.
    EXPECT_EQ(entries[7].data, "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(entries[8].data, std::string("\xFF\xD8\xFF\xE0\x00\x10", 6));
    const std::string rels = entryData(entries, "word/_rels/document.xml.rels");
    // The match runs from the footer's relationship to the closing tag, which leaves no room for a
    // third image.
    EXPECT_NE(rels.find("Target=\"footer1.xml\"/>\n"
                        "<Relationship Id=\"img1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/image\" Target=\"media/pic1.png\"/>\n"
                        "<Relationship Id=\"img2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/image\" Target=\"media/pic2.jpg\"/>\n"
                        "</Relationships>"),
              std::string::npos)
        << rels;
}

TEST(DocxPackage, ConcurrentExportsNumberTheirOwnPictures) {
    // Two builders at once, each with its own pictures, many times over: each package
    // holds its own pictures only, numbered from 1.
    auto blocksOf = [](const std::string& type, const std::string& data, int pictures) {
        // Text goes before each picture, so runs of both kinds pass through the builder.
        std::vector<DocBlock> blocks;
        for (int i = 0; i < pictures; ++i) blocks.push_back(para("p", {text("x"), picture(type, data)}));
        return blocks;
    };
    // Type and count differ between the two sides, so a picture that strayed into the other's
    // package would change the number of entries or an extension.
    const auto pngBlocks = blocksOf("png", kPng, 3);
    const auto jpegBlocks = blocksOf("jpeg", kJpeg, 5);
    // Sized before the threads start. Each builder writes only to its own vector and the shared
    // blocks are only read, so no lock is needed.
    std::vector<DocxBytes> a(20), b(20);
    std::list<qvtest::TestThread> builders;
    builders.emplace_back([&] {
        for (auto& out : a) out = makeDocx("a", "", pngBlocks);
    });
    builders.emplace_back([&] {
        for (auto& out : b) out = makeDocx("b", "", jpegBlocks);
    });
    // The results may be read only after both threads have ended. The time limit keeps a hanging
    // builder from blocking the test run.
    qvtest::joinAll(builders, std::chrono::seconds(120), "two builders of twenty packages each");
    auto check = [](const DocxBytes& built, const std::string& ext, int pictures) {
        ASSERT_TRUE(built.ok());
        auto entries = readZip(built.bytes);
        // ASSERT leaves only this lambda, so the remaining packages are still checked. The
        // expected size is 7 + 3 for the PNG side and 7 + 5 for the JPEG side.
        ASSERT_EQ(entries.size(), kParts.size() + pictures);
        for (int i = 0; i < pictures; ++i)
            EXPECT_EQ(entries[kParts.size() + i].name, "word/media/pic" + std::to_string(i + 1) + "." + ext);
        const std::string rels = entryData(entries, "word/_rels/document.xml.rels");
        // The highest number must be present and the next one absent. The closing quote keeps
        // "img1" from matching a longer number such as "img10".
        EXPECT_NE(rels.find("Id=\"img" + std::to_string(pictures) + "\""), std::string::npos);
        EXPECT_EQ(rels.find("Id=\"img" + std::to_string(pictures + 1) + "\""), std::string::npos);
    };
    for (const auto& built : a) check(built, "png", 3);
    for (const auto& built : b) check(built, "jpg", 5);
}

TEST(DocxPackage, BuildsCostNoMoreThanTheirBudget) {
    // One row of n cells and n rows without any: n * n cells from a few bytes.
    DocBlock table;
    table.T = "table";
    // Short rows are filled up to the longest, so this costs 1001 * 1000 = 1001000 cells even
    // though only the first row has any.
    table.Rows.assign(1001, {});
    table.Rows[0].assign(1000, DocCell{});
    const DocxBudget budget = docxBudget(6000);
    DocxBytes built = makeDocx("t", "", {para("p", {text("x")}), table}, budget);
    // Going over the budget has its own flag, so a caller can tell it from other failures; no
    // partial bytes are returned.
    EXPECT_TRUE(built.overBudget);
    EXPECT_FALSE(built.ok());
    EXPECT_TRUE(built.bytes.empty());

    // Few enough cells, but a document past the byte budget.
    DocBlock square;
    square.T = "table";
    // 60 * 60 = 3600 cells, exactly the cell limit used below.
    square.Rows.assign(60, std::vector<DocCell>(60));
    // The first number limits cells, the second bytes. The cells fit, but even an empty cell takes
    // more than 100 bytes of markup, so 3600 of them exceed 200000.
    built = makeDocx("t", "", {square}, DocxBudget{3600, 200000});
    EXPECT_TRUE(built.overBudget);
    EXPECT_TRUE(built.bytes.empty());
    EXPECT_TRUE(makeDocx("t", "", {square}, DocxBudget{3600, 2000000}).ok());
    // One cell less than needed is refused while exactly 3600 passed above, so the limit is
    // inclusive.
    EXPECT_TRUE(makeDocx("t", "", {square}, DocxBudget{3599, 2000000}).overBudget);

    // Over the budget, the next build is whole: the picture list was left empty.
    built = makeDocx("t", "", {para("p", {picture("png", kPng)}), square}, DocxBudget{3600, 200000});
    EXPECT_TRUE(built.overBudget);
    built = makeDocx("t", "", {para("p", {picture("jpeg", kJpeg)})}, DocxBudget{3600, 200000});
    ASSERT_TRUE(built.ok());
    // A picture left from the abandoned build would have made this one pic2.
    EXPECT_EQ(names(readZip(built.bytes)).back(), "word/media/pic1.jpg");
}

TEST(DocxPackage, TheFullKitIsFarWithinItsBudget) {
    // The print kit of 200 cards with a budget for a tenth of its request still builds.
    const std::string request = readText(fixture("kit200.json"));
    Doc doc;
    ASSERT_TRUE(readDoc(json::parse(request)["doc"], doc));
    // Ties the budget to real content: the limits that stop the padded table above must leave
    // ample room for a genuine kit.
    DocxBytes built = makeDocx(doc.Title, doc.Credit, doc.Blocks, docxBudget(request.size() / 10));
    ASSERT_TRUE(built.ok()) << built.error;
}

}  // namespace
}  // namespace qelvorastimba

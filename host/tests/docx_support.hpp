// Helpers of the Word export tests: a strict reader of the ZIP archives the writer makes
// and running the outside checkers (unzip, xmllint, python-docx).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "support/support.hpp"

namespace qelvorastimba::docxtest {

namespace fs = std::filesystem;

struct ZipEntry {
    std::string name;
    std::uint16_t version = 0, flags = 0, method = 0, time = 0, date = 0;
    std::uint32_t crc = 0, compressed = 0, size = 0, offset = 0;
    std::string data;  // inflated
};

inline std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
    return v;
}

inline std::string inflateRaw(const std::string& in, std::size_t size) {
    std::string out(size, '\0');
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&z, Z_FINISH);
    EXPECT_EQ(status, Z_STREAM_END);
    EXPECT_EQ(z.total_out, size);
    EXPECT_EQ(z.avail_in, 0u);
    inflateEnd(&z);
    return out;
}

// Reads an archive through its central directory and checks, for every entry, that the
// local header agrees with it and that the data inflate to the recorded size and CRC.
inline std::vector<ZipEntry> readZip(const std::string& zip) {
    std::vector<ZipEntry> entries;
    EXPECT_GE(zip.size(), 22u);
    if (zip.size() < 22) return entries;
    const std::size_t end = zip.size() - 22;  // no archive comment
    EXPECT_EQ(le(zip, end, 4), 0x06054b50u);
    const std::uint32_t count = le(zip, end + 10, 2);
    EXPECT_EQ(le(zip, end + 8, 2), count);
    const std::uint32_t dirSize = le(zip, end + 12, 4), dirAt = le(zip, end + 16, 4);
    EXPECT_EQ(dirAt + dirSize, end);
    std::size_t at = dirAt;
    std::size_t expectedLocal = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        ZipEntry e;
        EXPECT_EQ(le(zip, at, 4), 0x02014b50u);
        e.version = le(zip, at + 6, 2);
        e.flags = le(zip, at + 8, 2);
        e.method = le(zip, at + 10, 2);
        e.time = le(zip, at + 12, 2);
        e.date = le(zip, at + 14, 2);
        e.crc = le(zip, at + 16, 4);
        e.compressed = le(zip, at + 20, 4);
        e.size = le(zip, at + 24, 4);
        const std::uint32_t nameLen = le(zip, at + 28, 2), extra = le(zip, at + 30, 2), comment = le(zip, at + 32, 2);
        e.offset = le(zip, at + 42, 4);
        e.name = zip.substr(at + 46, nameLen);
        at += 46 + nameLen + extra + comment;

        // The local header: the same fields, sizes and CRC included (no data descriptor).
        const std::size_t l = e.offset;
        EXPECT_EQ(l, expectedLocal) << e.name;  // entries follow each other with no gap
        EXPECT_EQ(le(zip, l, 4), 0x04034b50u) << e.name;
        EXPECT_EQ(le(zip, l + 4, 2), e.version) << e.name;
        EXPECT_EQ(le(zip, l + 6, 2), e.flags) << e.name;
        EXPECT_EQ(le(zip, l + 8, 2), e.method) << e.name;
        EXPECT_EQ(le(zip, l + 10, 2), e.time) << e.name;
        EXPECT_EQ(le(zip, l + 12, 2), e.date) << e.name;
        EXPECT_EQ(le(zip, l + 14, 4), e.crc) << e.name;
        EXPECT_EQ(le(zip, l + 18, 4), e.compressed) << e.name;
        EXPECT_EQ(le(zip, l + 22, 4), e.size) << e.name;
        const std::uint32_t lName = le(zip, l + 26, 2), lExtra = le(zip, l + 28, 2);
        EXPECT_EQ(zip.substr(l + 30, lName), e.name);
        const std::size_t data = l + 30 + lName + lExtra;
        expectedLocal = data + e.compressed;
        e.data = inflateRaw(zip.substr(data, e.compressed), e.size);
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())), e.crc)
            << e.name;
        entries.push_back(std::move(e));
    }
    EXPECT_EQ(expectedLocal, dirAt);
    EXPECT_EQ(at, end);
    return entries;
}

inline std::string entryData(const std::vector<ZipEntry>& entries, const std::string& name) {
    for (const auto& e : entries)
        if (e.name == name) return e.data;
    ADD_FAILURE() << "no entry " << name;
    return {};
}

using qvtest::readText;
using qvtest::TempDir;
using qvtest::writeText;

// Runs a shell command line (every part of which the test itself chose); gives its exit
// status and standard output.
struct Ran {
    int status = -1;
    std::string out;
};
inline Ran run(const std::string& command) {
    Ran r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    r.status = pclose(p);
    return r;
}

inline std::string quote(const fs::path& path) { return "'" + path.string() + "'"; }

inline fs::path fixture(const std::string& name) { return fs::path(QV_SOURCE_DIR) / "host/tests/fixtures/docx" / name; }

// Extracts every entry into `folder`, runs `unzip -t` on the archive and `xmllint` on
// every XML part, and fails the test on any complaint.
inline void checkWithTools(const fs::path& file, const std::vector<ZipEntry>& entries, const fs::path& folder) {
    Ran test = run("unzip -t " + quote(file) + " 2>&1");
    EXPECT_EQ(test.status, 0) << test.out;
    EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
    for (const auto& e : entries) {
        if (e.name.size() < 4 ||
            (e.name.substr(e.name.size() - 4) != ".xml" && e.name.substr(e.name.size() - 5) != ".rels"))
            continue;
        fs::path part = folder / "parts" / e.name;
        fs::create_directories(part.parent_path());
        writeText(part, e.data);
        Ran lint = run("xmllint --noout " + quote(part) + " 2>&1");
        EXPECT_EQ(lint.status, 0) << e.name << ": " << lint.out;
    }
}

}  // namespace qelvorastimba::docxtest

namespace qelvorastimba::docxtest {

// The text pdftotext finds on pages `first` to `last`, without the bidirectional
// embedding marks (U+202A to U+202E) it puts around right-to-left runs.
inline std::string pdfText(const fs::path& pdf, int first, int last) {
    Ran r = run("pdftotext -enc UTF-8 -f " + std::to_string(first) + " -l " + std::to_string(last) + " " + quote(pdf) +
                " - 2>/dev/null");
    std::string out;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
        if (i + 2 < r.out.size() && r.out[i] == '\xE2' && r.out[i + 1] == '\x80' &&
            static_cast<unsigned char>(r.out[i + 2]) >= 0xAA && static_cast<unsigned char>(r.out[i + 2]) <= 0xAE) {
            i += 2;
            continue;
        }
        out += r.out[i];
    }
    return out;
}

inline std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

// Converts a Word file to PDF with LibreOffice under a private profile in `work`; gives
// the PDF's path (empty when the conversion failed).
inline fs::path convertToPdf(const fs::path& docx, const fs::path& work) {
    fs::create_directories(work / "pdf");
    Ran r =
        run("HOME=" + quote(work) + " timeout 300 soffice -env:UserInstallation=file://" + (work / "lo").string() +
            " --headless --norestore --convert-to pdf --outdir " + quote(work / "pdf") + " " + quote(docx) + " 2>&1");
    fs::path pdf = work / "pdf" / (docx.stem().string() + ".pdf");
    EXPECT_TRUE(fs::exists(pdf)) << r.out;
    return fs::exists(pdf) ? pdf : fs::path();
}

inline int pdfPages(const fs::path& pdf) {
    Ran r = run("pdfinfo " + quote(pdf) + " 2>&1");
    auto at = r.out.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(r.out.substr(at + 6));
}

}  // namespace qelvorastimba::docxtest

#include <nlohmann/json.hpp>

namespace qelvorastimba::docxtest {

// What a reader must find in the Word file of the kit fixture (kit200.json: 200 cards,
// four teams, six turns, one PNG and one JPEG): the package passes unzip and xmllint, and
// python-docx reads its properties, paragraphs, tables and pictures.
inline void checkKitWord(const fs::path& docx, const fs::path& work) {
    const std::string bytes = readText(docx);
    auto entries = readZip(bytes);
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[7].name, "word/media/pic1.png");
    EXPECT_EQ(entries[7].data, readText(fixture("art.png")));
    EXPECT_EQ(entries[8].name, "word/media/pic2.jpg");
    EXPECT_EQ(entries[8].data, readText(fixture("photo.jpg")));
    checkWithTools(docx, entries, work);

    Ran r = run("/usr/bin/python3 " + quote(fixture("check_docx.py")) + " " + quote(docx) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto seen = nlohmann::json::parse(r.out);
    const std::string name = "ערב חידות משפחתי";
    EXPECT_EQ(seen["title"], name);
    EXPECT_EQ(seen["author"], "קומברית · תמרוגל");
    EXPECT_EQ(seen["page"], nlohmann::json::parse("[11906, 16838]"));
    EXPECT_EQ(seen["margins"], nlohmann::json::parse("[850, 850, 850, 850]"));
    EXPECT_EQ(seen["footer"],
              nlohmann::json::array({"הוכן בחינם בתוכנה \"קומברית\" של תמרוגל · qelvorastimba.example"}));
    EXPECT_EQ(seen["pictures"], 2);

    // Four parts, each opening with its two title paragraphs; each table is followed by
    // its empty paragraph, each part but the last by a page break; the two pictures
    // stand in paragraphs of their own (6 and 23).
    const auto& paras = seen["paragraphs"];
    ASSERT_EQ(paras.size(), 24u) << paras.dump();
    EXPECT_EQ(paras[0], name);
    EXPECT_EQ(paras[1], "כרטיסים לגזירה");
    EXPECT_EQ(paras[3], "\n");  // the page break
    EXPECT_EQ(paras[5], "רשימת הכרטיסים");
    EXPECT_EQ(paras[10], "טבלת ניקוד");
    EXPECT_EQ(paras[14], "הוראות המשחק");
    EXPECT_EQ(paras[20], "6. מותר לדלג על עד 3 כרטיסים בכל תור.");
    EXPECT_EQ(seen["styles"][0], "Heading 1");
    EXPECT_EQ(seen["styles"][1], "Normal");

    const auto& tables = seen["tables"];
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0]["rows"], 67);
    EXPECT_EQ(tables[0]["cols"], 3);
    EXPECT_EQ(tables[0]["cells"][0][0], "שולחן\nדלת\nכרית\nכובע");
    EXPECT_EQ(tables[0]["cells"][66][0], "עכבר\nמנהרה\nשוטר\nקוסם\nמקרר");
    EXPECT_EQ(tables[0]["cells"][66][1], "מסך\nמורה\nזמר\nמצלמה\nכיסא\nמראה\nתיק");
    EXPECT_EQ(tables[0]["cells"][66][2], "");
    EXPECT_EQ(tables[1]["rows"], 201);
    EXPECT_EQ(tables[1]["cols"], 3);
    EXPECT_EQ(tables[1]["cells"][0], nlohmann::json::array({"#", "המילה", "מילים אסורות"}));
    EXPECT_EQ(tables[1]["cells"][200][0], "200");
    EXPECT_EQ(tables[2]["rows"], 8);
    EXPECT_EQ(tables[2]["cols"], 5);
    EXPECT_EQ(tables[2]["cells"][0], nlohmann::json::array({"תור", "האריות", "הנשרים", "הדולפינים", "הזאבים"}));
    EXPECT_EQ(tables[2]["cells"][7][0], "סה״כ");
}

// The text of each page of a PDF, in order (pdftotext ends every page with a form feed).
inline std::vector<std::string> pdfPageTexts(const fs::path& pdf, int pages) {
    std::vector<std::string> texts;
    std::stringstream all(pdfText(pdf, 1, pages));
    std::string page;
    while (static_cast<int>(texts.size()) < pages && std::getline(all, page, '\f')) texts.push_back(page);
    return texts;
}

// LibreOffice's layout of the kit. The card sheets follow from the rules alone: their rows
// are at least 220 pt high and far from filled, so three of them fit between the margins of
// an A4 page (757 pt) and a fourth never does; the first page, below the part's two title
// lines, holds two or three. Either way the 67 rows of 200 cards take exactly 23 pages, nine
// cards to a page. The other parts' page counts depend on the fonts' metrics, so they are
// held to bounds: the host's list (201 one-line rows) 4 to 10 pages, the score table (8 rows
// of at least 30 pt) one, the guide one or two. Every part starts a page of its own, and
// every page is A4 with the credit at its foot.
inline void checkKitPdf(const fs::path& docx, const fs::path& work) {
    const fs::path pdf = convertToPdf(docx, work);
    ASSERT_FALSE(pdf.empty());
    const int pages = pdfPages(pdf);
    ASSERT_GT(pages, 0);
    const std::vector<std::string> texts = pdfPageTexts(pdf, pages);
    ASSERT_EQ(static_cast<int>(texts.size()), pages);
    Ran info = run("pdfinfo -f 1 -l " + std::to_string(pages) + " " + quote(pdf) + " 2>&1");
    EXPECT_EQ(occurrences(info.out, "(A4)"), static_cast<std::size_t>(pages)) << info.out;
    std::string all;
    for (int n = 0; n < pages; ++n) {
        EXPECT_EQ(occurrences(texts[n], "הוכן בחינם בתוכנה"), 1u) << "page " << n + 1;
        all += texts[n];
    }
    EXPECT_EQ(occurrences(all, "ערב חידות משפחתי"), 4u);
    for (const char* word : {"שולחן", "נווה מדבר", "הדולפינים", "המסביר רואה כרטיס עם מילה ומתחת לה מילים אסורות"})
        EXPECT_NE(all.find(word), std::string::npos) << word;

    // The first page (1-based) on which `title` stands; 0 when none.
    auto start = [&](const char* title) {
        for (int n = 0; n < pages; ++n)
            if (texts[n].find(title) != std::string::npos) return n + 1;
        return 0;
    };
    const int cards = start("כרטיסים לגזירה"), list = start("רשימת הכרטיסים"), score = start("טבלת ניקוד"),
              guide = start("הוראות המשחק");
    EXPECT_EQ(cards, 1);
    EXPECT_EQ(list, 24);
    EXPECT_NE(texts[0].find("שולחן"), std::string::npos);  // the first card
    if (pages >= 23) {
        EXPECT_NE(texts[22].find("מסך"), std::string::npos);  // the last card
    }
    EXPECT_GE(score - list, 4);
    EXPECT_LE(score - list, 10);
    EXPECT_EQ(guide, score + 1);
    EXPECT_GE(pages, guide);
    EXPECT_LE(pages, guide + 1);
}

}  // namespace qelvorastimba::docxtest

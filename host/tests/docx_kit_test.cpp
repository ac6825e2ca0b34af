// The Word file of a full print kit, read back by python-docx, unzip and xmllint.
#include <gtest/gtest.h>

#include "docx/package.hpp"
#include "docx_support.hpp"

namespace qelvorastimba {
namespace {

using namespace docxtest;

TEST(DocxKit, FullKitReadsBack) {
    const json request = json::parse(readFile(fixture("kit200.json")));
    Doc doc;
    ASSERT_TRUE(readDoc(request["doc"], doc));
    DocxBytes built = makeDocx(doc.Title, doc.Credit, doc.Blocks);
    ASSERT_TRUE(built.ok()) << built.error;
    TempDir dir;
    const fs::path file = dir.path() / "kit.docx";
    writeFile(file, built.bytes);
    checkKitWord(file, dir.path());
    if (std::getenv("QV_DOCX_PDF")) checkKitPdf(file, dir.path());
}

}  // namespace
}  // namespace qelvorastimba

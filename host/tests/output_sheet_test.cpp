// The word list written out for spreadsheet programs: the CSV file's quoting and formula
// guard, the workbook's parts, and "/api/sheet" over real HTTP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "json.hpp"
#include "output/sheet.hpp"
#include "support/support.hpp"

namespace qelvorastimba {
namespace {

using namespace qvtest;

TEST(SheetFiles, CsvQuotesWhatNeedsItAndGuardsFormulas) {
    // Each row tries one rule: a comma, quotes, a line break, the leading characters = @ - and +,
    // a leading space, a semicolon, an empty cell.
    const SheetRows rows = {
        {"מילה", "מילים אסורות"},
        {"סביבון", "מסתובב, נס"},
        {"פך \"השמן\"", "כד\nנס"},
        {"=1+1", "@SUM(A1)"},
        {" רווח", "a;b"},
        {"-5", "+x"},
        {"", "לבד"},
    };
    // Rows end in CRLF while the line break inside a cell stays a bare LF. Quotes inside a quoted
    // cell are doubled, and even the plain number -5 gets the apostrophe, since only the first
    // character counts.
    EXPECT_EQ(csvSheet(rows),
              "\xEF\xBB\xBF"
              "מילה,מילים אסורות\r\n"
              "סביבון,\"מסתובב, נס\"\r\n"
              "\"פך \"\"השמן\"\"\",\"כד\nנס\"\r\n"
              "'=1+1,'@SUM(A1)\r\n"
              "\" רווח\",\"a;b\"\r\n"
              "'-5,'+x\r\n"
              ",לבד\r\n");
}

TEST(SheetFiles, WorkbookIsReadByARealSpreadsheetProgram) {
    const SheetRows rows = {{"מילה", "מילים אסורות"}, {"סביבון", "מסתובב, נס"}, {"=1+1", "<&>\nשורה"}};
    auto built = xlsxSheet(rows);
    ASSERT_FALSE(built.failed()) << built.error();
    TempHome home;
    const fs::path file = home.root / "cards.xlsx";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // converter opens it.
    std::ofstream(file, std::ios::binary) << built.value();
    // LibreOffice reads the workbook back as CSV: the formula-like text stays text.
    const std::string cmd = "cd '" + home.root.string() + "' && HOME='" + home.root.string() +
                            "' soffice --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' cards.xlsx"
                            " >/dev/null 2>&1";
    // A failed cd or a machine without soffice also gives a nonzero status, so the test fails
    // there instead of being skipped.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // A cell stored as a formula would come back as 2. The apostrophe guard belongs to the CSV
    // form only.
    EXPECT_EQ(readText(home.root / "cards.csv"), "מילה,מילים אסורות\nסביבון,\"מסתובב, נס\"\n=1+1,\"<&>\nשורה\"\n");
}

class SheetApi : public ::testing::Test {
protected:
    SheetApi() { home.installStandIns(); }
    TempHome home;
    LiveServer server;
    fs::path output = home.documents / "קומברית";
};

TEST_F(SheetApi, WritesEachFormatUnderAFreeName) {
    const std::string rows = R"("rows":[["מילה","מילים אסורות"],["נר","אש, אור"]])";
    // The second csv meets the name taken by the first and must go to "חנוכה (2).csv".
    for (const char* format : {"csv", "xlsx", "csv"}) {
        Reply reply =
            api(server, "/api/sheet", std::string(R"({"name":"חנוכה","format":")") + format + "\"," + rows + "}");
        EXPECT_EQ(reply.status, 200) << reply.body;
    }
    EXPECT_EQ(readText(output / "חנוכה.csv"), "\xEF\xBB\xBFמילה,מילים אסורות\r\nנר,\"אש, אור\"\r\n");
    EXPECT_EQ(readText(output / "חנוכה (2).csv"), readText(output / "חנוכה.csv"));
    // A workbook is a ZIP archive, which begins with these two letters.
    EXPECT_EQ(readText(output / "חנוכה.xlsx").substr(0, 2), "PK");
    // Each file is shown in its folder.
    EXPECT_TRUE(eventually([&] {
        // Counted anew on each try, because the whole list of starts is read again.
        int shown = 0;
        for (auto& start : home.standInStarts())
            if (start.size() == 2 && start[0] == "xdg-open" && start[1] == output.string()) ++shown;
        return shown == 3;
    }));
}

TEST_F(SheetApi, RefusesRequestsOfAnotherShape) {
    for (const char* body :
         {R"({"name":"x","format":"xls","rows":[]})", R"({"name":"x","format":"csv"})",
          R"({"name":"x","format":"csv","rows":[["a",1]]})", R"({"name":"x","format":"csv","rows":["a"]})", R"([1])"}) {
        Reply reply = api(server, "/api/sheet", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, "{\"error\":\"המידע שנשלח לא תקין\"}\n") << body;
    }
    // The existence test comes first because is_empty throws on a missing path.
    EXPECT_FALSE(fs::exists(output) && !fs::is_empty(output));
}

}  // namespace
}  // namespace qelvorastimba

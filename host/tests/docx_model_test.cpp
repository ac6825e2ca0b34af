// Reading the Word document model from the JSON that the pages send.
#include <gtest/gtest.h>

#include "docx/model.hpp"

namespace qelvorastimba {
namespace {

// Parses JSON text and passes it to readDoc, which fills a Doc and reports success as a bool. The
// tests draw the line between three kinds of input: a value of the right type is copied without
// judging it, a missing or null one becomes the zero value, and a wrong type makes the whole read
// fail. Unknown keys are passed over. Ranges, colours and picture data are not checked at this
// stage; the markup builders deal with them later.
TEST(DocxModel, ReadsEveryField) {
    // Inside the raw string "\n" is a JSON escape, so the parser turns it into the line feed
    // expected below. "extra" and "unknown" stand at two levels to show that keys the model lacks
    // do no harm at either.
    const json v = json::parse(R"({
      "title": "ערב", "credit": "קרדיט", "extra": {"x": [1, 2]},
      "blocks": [
        {"t": "p", "align": "center", "space": 3, "keep": true, "runs": [
          {"text": "a\nb", "b": true, "color": "A3122A", "size": 18, "unknown": 5},
          {"img": "data:image/png;base64,QQ==", "w": 40, "h": -3}]},
        {"t": "table", "head": true, "widths": [8, 28, 64], "height": 220, "border": "dashed", "center": true,
         "rows": [[{"paras": [[{"text": "x"}], []], "shade": "ffeedd"}, {}], []]}
      ]})");
    Doc d;
    ASSERT_TRUE(readDoc(v, d));
    EXPECT_EQ(d.Title, "ערב");
    EXPECT_EQ(d.Credit, "קרדיט");
    // Stops the test before the indexing below if a block is missing.
    ASSERT_EQ(d.Blocks.size(), 2u);
    const DocBlock& p = d.Blocks[0];
    EXPECT_EQ(p.T, "p");
    EXPECT_EQ(p.Align, "center");
    EXPECT_EQ(p.Space, 3);
    EXPECT_TRUE(p.Keep);
    ASSERT_EQ(p.Runs.size(), 2u);
    EXPECT_EQ(p.Runs[0].Text, "a\nb");
    EXPECT_TRUE(p.Runs[0].B);
    EXPECT_EQ(p.Runs[0].Color, "A3122A");
    EXPECT_EQ(p.Runs[0].Size, 18);
    // Stays the text of the data URL; decoding and refusing it happens when the run is written.
    EXPECT_EQ(p.Runs[1].Img, "data:image/png;base64,QQ==");
    EXPECT_EQ(p.Runs[1].W, 40);
    // A negative size passes through unchanged, since the fallback to a usable size belongs to the
    // markup builder.
    EXPECT_EQ(p.Runs[1].H, -3);
    const DocBlock& t = d.Blocks[1];
    EXPECT_TRUE(t.Head);
    EXPECT_TRUE(t.Center);
    EXPECT_EQ(t.Widths, (std::vector<std::int64_t>{8, 28, 64}));
    EXPECT_EQ(t.Height, 220);
    EXPECT_EQ(t.Border, "dashed");
    // The three empty forms stay distinct: a row without cells, a cell without paragraphs, and a
    // paragraph without runs. Each keeps its place in its list, so later cells do not move to
    // another column.
    ASSERT_EQ(t.Rows.size(), 2u);
    ASSERT_EQ(t.Rows[0].size(), 2u);
    EXPECT_EQ(t.Rows[0][0].Shade, "ffeedd");
    ASSERT_EQ(t.Rows[0][0].Paras.size(), 2u);
    EXPECT_EQ(t.Rows[0][0].Paras[0][0].Text, "x");
    EXPECT_TRUE(t.Rows[0][0].Paras[1].empty());
    EXPECT_TRUE(t.Rows[0][1].Paras.empty());
    EXPECT_TRUE(t.Rows[1].empty());
}

// Null is accepted at each level tried: the whole document, a field, and an element of the lists
// for blocks, runs, rows, cells and paragraphs. The first three texts yield no blocks, so for them
// only the title and credit are checked.
TEST(DocxModel, MissingAndNullGiveZeroValues) {
    for (const char* text : {"null", "{}", R"({"title": null, "credit": null, "blocks": null})",
                             R"({"blocks": [null, {"t": null, "runs": null, "rows": null, "widths": null, "head": null,
                "height": null, "keep": null, "center": null, "space": null, "border": null, "align": null}]})",
                             R"({"blocks": [{"runs": [null, {"text": null, "img": null, "w": null, "h": null, "b": null,
                "color": null, "size": null}], "rows": [null, [null, {"paras": null, "shade": null}],
                [{"paras": [null, [null]]}]]}]})"}) {
        Doc d;
        // Filled in beforehand to show that readDoc resets the title instead of leaving an absent
        // one as it was.
        d.Title = "left over";
        ASSERT_TRUE(readDoc(json::parse(text), d)) << text;
        EXPECT_EQ(d.Title, "") << text;
        EXPECT_EQ(d.Credit, "") << text;
        // The values seen here match the "not given" values of the markup builders, where for
        // example a size of 0 selects the default.
        for (const auto& b : d.Blocks) {
            EXPECT_EQ(b.T, "");
            EXPECT_FALSE(b.Head || b.Keep || b.Center);
            EXPECT_EQ(b.Height + b.Space, 0);
            EXPECT_TRUE(b.Widths.empty());
            for (const auto& r : b.Runs)
                EXPECT_TRUE(r.Text.empty() && r.Img.empty() && !r.B && r.W == 0 && r.Size == 0);
            for (const auto& row : b.Rows)
                for (const auto& c : row) {
                    EXPECT_EQ(c.Shade, "");
                    for (const auto& para : c.Paras)
                        for (const auto& r : para) EXPECT_TRUE(r.Text.empty());
                }
        }
    }
}

// Nothing is converted: "true" and 1 are no booleans, and "12" is no number. Numbers with a
// fraction or exponent are refused even when whole, such as 2.0 and 1e2. 9223372036854775808 is
// one more than a signed 64-bit integer holds. Each text has a single fault, so a failure points
// to one field.
TEST(DocxModel, WrongTypesFailTheWholeModel) {
    for (const char* text : {"[]",
                             "\"doc\"",
                             "1",
                             R"({"title": 5})",
                             R"({"credit": true})",
                             R"({"blocks": {}})",
                             R"({"blocks": ["p"]})",
                             R"({"blocks": [{"t": 1}]})",
                             R"({"blocks": [{"runs": {}}]})",
                             R"({"blocks": [{"runs": [{"text": 1}]}]})",
                             R"({"blocks": [{"runs": [{"b": "true"}]}]})",
                             R"({"blocks": [{"runs": [{"b": 1}]}]})",
                             R"({"blocks": [{"runs": [{"size": "12"}]}]})",
                             R"({"blocks": [{"runs": [{"size": 12.5}]}]})",
                             R"({"blocks": [{"runs": [{"w": 1e2}]}]})",
                             R"({"blocks": [{"runs": [{"h": 9223372036854775808}]}]})",
                             R"({"blocks": [{"runs": [{"color": 255}]}]})",
                             R"({"blocks": [{"runs": [{"img": ["x"]}]}]})",
                             R"({"blocks": [{"widths": [8, "28"]}]})",
                             R"({"blocks": [{"widths": 8}]})",
                             R"({"blocks": [{"rows": [{}]}]})",
                             R"({"blocks": [{"rows": [[[]]]}]})",
                             R"({"blocks": [{"rows": [[{"paras": [{}]}]]}]})",
                             R"({"blocks": [{"rows": [[{"shade": 1}]]}]})",
                             R"({"blocks": [{"head": "yes"}]})",
                             R"({"blocks": [{"height": 2.0}]})",
                             R"({"blocks": [{"border": false}]})",
                             R"({"blocks": [{"space": []}]})",
                             R"({"blocks": [{"keep": 0}]})",
                             R"({"blocks": [{"center": {}}]})",
                             R"({"blocks": [{"align": 1}]})"}) {
        // Fresh for each text. Only the result is checked, so callers should not rely on what a
        // failed read leaves in the model.
        Doc d;
        EXPECT_FALSE(readDoc(json::parse(text), d)) << text;
    }
    // The largest and smallest integers are still integers.
    Doc d;
    // The counterpart of the overflow case above: both ends of the signed 64-bit range are read
    // exactly. The builders therefore have to cope with such values when they scale them.
    EXPECT_TRUE(
        readDoc(json::parse(R"({"blocks": [{"height": 9223372036854775807, "space": -9223372036854775808}]})"), d));
    EXPECT_EQ(d.Blocks[0].Height, INT64_MAX);
    EXPECT_EQ(d.Blocks[0].Space, INT64_MIN);
}

}  // namespace
}  // namespace qelvorastimba

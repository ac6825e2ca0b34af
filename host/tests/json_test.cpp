// JSON in and out: the scanner (first value of a body, raw member text, depth bounds, the
// compact form of kept files, top-level members, string decoding), the one escaper of
// strings, and the writers built on it (JSONWriter and writeJSON).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json.hpp"

namespace qelvorastimba {
namespace {

std::string escaped(std::string_view text) {
    std::string out;
    appendJSONString(out, text);
    return out;
}

// Every string the host writes goes through one escaper: the characters a page must not
// read literally as \u escapes, the short forms only for \n, \r and \t, and a U+FFFD for
// every byte that starts no whole UTF-8 character.
struct EscapeCase {
    std::string in, out;
    bool utf8 = true;  // the text is UTF-8, so the escaped form reads back as it
};
const std::vector<EscapeCase> kEscapeCases = {
    {"", R"("")"},
    {"שלום, world / ok", R"("שלום, world / ok")"},
    {"\"q\" \\", R"("\"q\" \\")"},
    {"\n\r\t", R"("\n\r\t")"},
    {"\b\f", R"("\u0008\u000c")"},
    {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
    {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
    {"a\xE2\x80\xA8"
     "b\xE2\x80\xA9",
     R"("a\u2028b\u2029")"},
    {"\xF0\x9F\x98\x80\xEF\xBF\xBD", "\"\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
    {"a\xFF"
     "b",
     "\"a\xEF\xBF\xBD"
     "b\"",
     false},
    {"\xE2\x82"
     "A",
     "\"\xEF\xBF\xBD\xEF\xBF\xBD"
     "A\"",
     false},                                                              // a cut character: one mark per byte
    {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},  // a surrogate in UTF-8 form
};

TEST(JSONEscaper, EscapesWhatPagesMustNotReadAndReplacesBadUTF8) {
    for (const auto& c : kEscapeCases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

TEST(JSONEscaper, WriteJSONAndJSONWriterWriteStringsAlike) {
    for (const auto& c : kEscapeCases) {
        EXPECT_EQ(writeJSON(json(c.in)), c.out) << c.in;
        EXPECT_EQ(writeJSON(json{{c.in, c.in}}), "{" + c.out + ":" + c.out + "}") << c.in;
        JSONWriter w;
        w.beginObject();
        w.name(c.in);
        w.string(c.in);
        w.endObject();
        EXPECT_EQ(w.take(), "{" + c.out + ":" + c.out + "}") << c.in;
        if (c.utf8) {
            EXPECT_EQ(json::parse(c.out).get<std::string>(), c.in) << c.in;
        }
    }
}

TEST(WriteJSON, CompactWithMapsSortedAndRecordsInTheirOrder) {
    json value = {{"b", "<a href=\"x\">&amp;</a>"}, {"a", {1, 2.5, nullptr, true}}, {"c", "שלום"}};
    EXPECT_EQ(writeJSON(value),
              R"({"a":[1,2.5,null,true],"b":"\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e","c":"שלום"})");
    ordered_json record;
    record["z"] = 1;
    record["a"] = {{"y", json::array()}, {"x", json::object()}};
    EXPECT_EQ(writeJSON(record), R"({"z":1,"a":{"y":[],"x":{}}})");
    // Numbers as the library writes them.
    EXPECT_EQ(writeJSON(json::parse("[-0.0, 1.0, 1e300, 0.1, -12, 18446744073709551615, 1.5e-7]")),
              "[-0.0,1.0,1e+300,0.1,-12,18446744073709551615,1.5e-07]");
    EXPECT_EQ(writeJSON(json()), "null");
    EXPECT_EQ(writeJSON(json(false)), "false");
}

TEST(JSONWriter, CompactForAnswersAndIndentedForKeptFiles) {
    auto build = [](JSONWriter& w) {
        w.beginObject();
        w.name("accepted");
        w.boolean(true);
        w.name("list");
        w.beginArray();
        w.string("a");
        w.raw("{\"k\":1}");
        w.beginObject();
        w.endObject();
        w.endArray();
        w.name("empty");
        w.beginArray();
        w.endArray();
        w.endObject();
    };
    JSONWriter compact;
    build(compact);
    EXPECT_EQ(compact.take(), R"({"accepted":true,"list":["a",{"k":1},{}],"empty":[]})");
    JSONWriter indented(1);
    build(indented);
    EXPECT_EQ(indented.take(),
              "{\n \"accepted\": true,\n \"list\": [\n  \"a\",\n  {\"k\":1},\n  {}\n ],\n \"empty\": []\n}");
    JSONWriter top;
    top.beginArray();
    top.endArray();
    EXPECT_EQ(top.take(), "[]");
}

TEST(ReadRecord, NullIsAnEmptyRecordAndOtherValuesFail) {
    int calls = 0;
    auto reader = [&calls](const json& record) {
        ++calls;
        return record.contains("ok");
    };
    EXPECT_TRUE(readRecord(json(), reader));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(readRecord(json::parse(R"({"ok":1})"), reader));
    EXPECT_FALSE(readRecord(json::object(), reader));  // the reader's own answer
    EXPECT_EQ(calls, 2);
    for (const char* text : {"[]", "\"x\"", "0", "false"}) EXPECT_FALSE(readRecord(json::parse(text), reader)) << text;
    EXPECT_EQ(calls, 2);
}

TEST(FirstValue, KeepsRawMemberTextAndIgnoresTheRest) {
    auto v =
        firstValue(" \n{\"game\": {\"b\" : 1,\"a\":[ 1.50 ]}, \"title\":\"x\\u0041\", \"game\":\"last\"} trailing {{{");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->raw, "{\"game\": {\"b\" : 1,\"a\":[ 1.50 ]}, \"title\":\"x\\u0041\", \"game\":\"last\"}");
    EXPECT_EQ(v->members.at("title"), "\"x\\u0041\"");
    EXPECT_EQ(v->members.at("game"), "\"last\"");  // the last duplicate wins, as in the value
    EXPECT_EQ(v->value["game"], "last");
    std::string text;
    EXPECT_TRUE(memberText(v->value, "title", text));
    EXPECT_EQ(text, "xA");
    EXPECT_TRUE(memberText(v->value, "missing", text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(memberRaw(*v, "missing", text));
    EXPECT_EQ(text, "");

    auto nested = firstValue(R"({"g":{"k":"}\"{"}})");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->members.at("g"), R"({"k":"}\"{"})");
}

TEST(FirstValue, FailsOnEmptyBrokenCutOrTooDeep) {
    for (const char* text : {"", "   ", "{", "{\"a\":}", "[1,2", "\"abc", "nul", "{\"a\" 1}", "{'a':1}", "\x01",
                             "{\"a\":\"\xff\"}", "[1,]", "truex", "12abc", "0123", "1.5.3", "1e400", "[1e400]"}) {
        EXPECT_FALSE(firstValue(text)) << text;
    }
    EXPECT_FALSE(firstValue(std::string(100000, '[') + std::string(100000, ']')));
    EXPECT_TRUE(firstValue(std::string(100, '[') + std::string(100, ']')));
    EXPECT_TRUE(firstValue("12 34"));
    EXPECT_TRUE(firstValue("true"));
    // A scalar at the top ends where the characters of scalars end.
    EXPECT_EQ(firstValue("12A")->raw, "12");
    EXPECT_EQ(firstValue("true]")->raw, "true");
}

TEST(JSONDepth, BodiesNestWithin512AndKeptFilesWithin10000) {
    // A value may stand inside at most so many objects and arrays.
    auto nest = [](int levels, const std::string& inner) {
        return std::string(levels, '[') + inner + std::string(levels, ']');
    };
    EXPECT_TRUE(firstValue(nest(512, "1")));
    EXPECT_FALSE(firstValue(nest(513, "1")));
    EXPECT_TRUE(firstValue(nest(513, "")));
    EXPECT_FALSE(firstValue(nest(514, "")));
    EXPECT_TRUE(validJSON(nest(10000, "1")));
    EXPECT_TRUE(validJSON(nest(10001, "")));
    EXPECT_FALSE(validJSON(nest(10001, "1")));
    EXPECT_FALSE(validJSON(nest(10002, "")));
    std::string members;
    for (int i = 0; i < 512; ++i) members += "{\"a\":";
    EXPECT_TRUE(firstValue(members + "1" + std::string(512, '}')));
    EXPECT_FALSE(firstValue(members + "{\"a\":1}" + std::string(512, '}')));
}

TEST(FirstValue, WrongMemberTypeFailsTheRecord) {
    auto v = firstValue(R"({"title":5,"n":null})");
    ASSERT_TRUE(v);
    std::string text = "old";
    EXPECT_FALSE(memberText(v->value, "title", text));
    EXPECT_TRUE(memberText(v->value, "n", text));
    EXPECT_EQ(text, "");
    auto array = firstValue("[1]");
    ASSERT_TRUE(array);
    EXPECT_FALSE(memberText(array->value, "title", text));
    EXPECT_FALSE(memberRaw(*array, "title", text));
}

TEST(StoredJSON, CompactKeepsTokensAndDropsWhiteSpace) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"{\"b\":1,  \"a\":1.50,\"s\":\"\\u05d0\"}", "{\"b\":1,\"a\":1.50,\"s\":\"\\u05d0\"}"},
        {" [ 1 , -0.0e+5 , true , null , \"a b\" ] \n", "[1,-0.0e+5,true,null,\"a b\"]"},
        {"\"</script>&\"", "\"\\u003c/script\\u003e\\u0026\""},
        {"\"\xE2\x80\xA8\"", "\"\\u2028\""},
        {"\"\xD7\x90\"", "\"\xD7\x90\""},
        {"", std::nullopt},
        {"{\"a\":1", std::nullopt},
        {"{\"a\":1} x", std::nullopt},
        {"{\"a\":01}", std::nullopt},
        {"\"\xFF\"", std::nullopt},
        {"\"a\nb\"", std::nullopt},
        {"[1,]", std::nullopt},
        {"not json", std::nullopt},
        // Escaped surrogates with or without their partner are valid and kept as written.
        {"\"\\ud83d\\ude00\"", "\"\\ud83d\\ude00\""},
        {"\"\\uDDDD\"", "\"\\uDDDD\""},
        {"{\"\\ud83d\":1}", "{\"\\ud83d\":1}"},
        {"\"\\ud83d\\u0041\"", "\"\\ud83d\\u0041\""},
        {"\"\\ud83d\\ud83d\\ude00\"", "\"\\ud83d\\ud83d\\ude00\""},
        {"\"\\ud83\"", std::nullopt},
        {"\"\\ud83d\\u", std::nullopt},
        {"\"\xED\xA0\x80\"", std::nullopt},  // a surrogate in UTF-8 form is no text at all
        {std::string(20000, '['), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compactJSON(c.in), c.out) << c.in.substr(0, 40);
        EXPECT_EQ(validJSON(c.in), c.out.has_value()) << c.in.substr(0, 40);
        // One rule of valid JSON: the reader of request bodies and settings agrees.
        json parsed = parseJSON(c.in);
        EXPECT_EQ(!parsed.is_discarded(), c.out.has_value()) << c.in.substr(0, 40);
        if (c.out) {
            EXPECT_EQ(parseJSON(*c.out), parsed) << c.in.substr(0, 40);
        }
    }
}

TEST(TopMembers, NamesDecodedAndValuesAsWrittenInOrder) {
    auto members = topMembers(R"( {"b" : [1, {"x":2}] , "a\u0041":"t", "b":null} )");
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].name, "b");
    EXPECT_EQ((*members)[0].value, R"([1, {"x":2}])");
    EXPECT_EQ((*members)[1].name, "aA");
    EXPECT_EQ((*members)[1].value, R"("t")");
    EXPECT_EQ((*members)[2].value, "null");
    auto none = topMembers("[1,2]");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(topMembers(R"({"a":1} {)"));
}

TEST(DecodeJSONString, DecodesEveryEscape) {
    EXPECT_EQ(decodeJSONString(R"("a\"\\\/\b\f\n\r\t\u05d0")"), "a\"\\/\b\f\n\r\t\xD7\x90");
    EXPECT_EQ(decodeJSONString(R"("\ud83d\ude00")"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(decodeJSONString(R"("\ud800x\udc00")"), "\xEF\xBF\xBDx\xEF\xBF\xBD");  // lone surrogates
    EXPECT_EQ(decodeJSONString(R"("")"), "");
}

}  // namespace
}  // namespace qelvorastimba

// WordprocessingML for the body of a Word document: escaping, runs, pictures, paragraphs
// and tables. Every paragraph is right to left, every text run a right-to-left run in
// Arial, every table a right-to-left table of fixed width. None of these fails: values
// the writer cannot use are replaced by defaults or left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "docx/model.hpp"

namespace qelvorastimba {

// One picture of the package being built: "png" or "jpg", and its decoded bytes.
struct docPic {
    std::string ext;
    std::string data;
};

// The body markup of one document as it is written: its text, and the pictures its runs
// placed, in order. Picture n of the list (from 1) is "img{n}" in the markup and
// "word/media/pic{n}.{ext}" in the package; each document numbers its own.
struct DocBody {
    std::string xml;
    std::vector<docPic> pictures;
};

// Text escaped as XML character data; characters XML cannot hold (control characters,
// U+FFFE, U+FFFF) and bytes that are not valid UTF-8 become U+FFFD.
std::string xmlText(std::string_view text);

// Appends one run (or picture) of the given default size in points to `out`.
void runXML(DocBody& out, std::int64_t defaultSize, const DocRun& run);
// One inline picture from a run with a data URL, added to the body's pictures. Writes
// nothing for a URL of another form or data that does not decode to at least one byte.
void picXML(DocBody& out, const DocRun& run);
// One paragraph. `style` may be empty; `align` centres only when it is "center".
void paraXMLKeep(DocBody& out, const std::vector<DocRun>& runs, std::string_view style, std::string_view align,
                 std::int64_t defaultSize, std::int64_t after, bool keep);
// A table followed by one empty paragraph; nothing when no row has a cell. Stops before
// the first cell at which the markup is already longer than `limit`, leaving the table
// unfinished: the caller, which set the limit, then drops the whole text.
void tableXML(DocBody& out, const DocBlock& block, std::size_t limit = std::numeric_limits<std::size_t>::max());

// The same operations giving a body of their own, its pictures numbered from 1.
DocBody runXML(std::int64_t defaultSize, const DocRun& run);
DocBody picXML(const DocRun& run);
DocBody paraXMLKeep(const std::vector<DocRun>& runs, std::string_view style, std::string_view align,
                    std::int64_t defaultSize, std::int64_t after, bool keep);
DocBody tableXML(const DocBlock& block);

// True when `colour` is exactly six hexadecimal digits, in either case.
bool isColour(std::string_view colour);

}  // namespace qelvorastimba

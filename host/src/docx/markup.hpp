// WordprocessingML for the body of a Word document: escaping, runs, pictures, paragraphs
// and tables. Every paragraph is right to left, every text run a right-to-left run in
// Arial, every table a right-to-left table of fixed width. None of these fails: values
// the writer cannot use are replaced by defaults or left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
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

// The process-wide picture list: picXML appends to it, the package writer empties it
// before a build and writes its entries after. Touched only while packageLock() is held.
std::vector<docPic>& picList();
std::mutex& packageLock();

// Text escaped as XML character data; characters XML cannot hold (control characters,
// U+FFFE, U+FFFF) and bytes that are not valid UTF-8 become U+FFFD.
std::string xmlText(std::string_view text);

// Appends one run (or picture) of the given default size in points to `out`.
void runXML(std::string& out, std::int64_t defaultSize, const DocRun& run);
// One inline picture from a run with a data URL; appends to the picture list. Writes
// nothing for a URL of another form or data that does not decode to at least one byte.
void picXML(std::string& out, const DocRun& run);
// One paragraph. `style` may be empty; `align` centres only when it is "center".
void paraXMLKeep(std::string& out, const std::vector<DocRun>& runs, std::string_view style, std::string_view align,
                 std::int64_t defaultSize, std::int64_t after, bool keep);
// A table followed by one empty paragraph; nothing when no row has a cell. Stops before
// the first cell at which `out` is already longer than `limit`, leaving the table
// unfinished: the caller, which set the limit, then drops the whole text.
void tableXML(std::string& out, const DocBlock& block, std::size_t limit = std::numeric_limits<std::size_t>::max());

// The same operations giving their markup as a new text.
std::string runXML(std::int64_t defaultSize, const DocRun& run);
std::string picXML(const DocRun& run);
std::string paraXMLKeep(const std::vector<DocRun>& runs, std::string_view style, std::string_view align,
                        std::int64_t defaultSize, std::int64_t after, bool keep);
std::string tableXML(const DocBlock& block);

// True when `colour` is exactly six hexadecimal digits, in either case.
bool isColour(std::string_view colour);

}  // namespace qelvorastimba

// The Word document model that the pages send with "/api/docx": a title, a footer line and
// a list of blocks whose text is held in runs. The host only reads it; the writer
// (markup.hpp, package.hpp) replaces or leaves out every value it cannot use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json.hpp"

namespace qelvorastimba {

// A stretch of text with one look, or one picture when `Img` is not empty.
struct DocRun {
    std::string Text;    // line feeds become line breaks
    std::string Img;     // "data:image/png;base64,..." or "data:image/jpeg;base64,..."
    std::int64_t W = 0;  // picture width in points, 1 to 500 (else 80)
    std::int64_t H = 0;  // picture height in points, 1 to 700 (else the width)
    bool B = false;
    std::string Color;      // six hexadecimal digits, either case
    std::int64_t Size = 0;  // whole points, 1 to 96 (else the default of the place)
};

struct DocCell {
    std::vector<std::vector<DocRun>> Paras;  // no paragraph gives one empty paragraph
    std::string Shade;                       // fill colour, six hexadecimal digits
};

// One block of the body; `T` decides which of the other fields count.
struct DocBlock {
    std::string T;  // "p", "h1", "h2", "break" or "table"; anything else writes nothing
    std::vector<DocRun> Runs;
    std::string Align;                       // "center" centres a paragraph, heading or table
    std::vector<std::vector<DocCell>> Rows;  // table rows; short rows are filled
    bool Head = false;                       // the first row repeats on every page
    std::vector<std::int64_t> Widths;        // column widths in percent
    std::int64_t Height = 0;                 // least row height in points
    std::string Border;                      // "dashed", else single lines
    std::int64_t Space = 0;                  // space after a paragraph in points (0 gives 6)
    bool Keep = false;
    bool Center = false;
};

struct Doc {
    std::string Title;
    std::string Credit;
    std::vector<DocBlock> Blocks;
};

// Reads a model from parsed JSON. A missing member or null gives the zero value and
// members not named above are ignored; a value of the wrong JSON type (a fraction or an
// integer beyond 64 bits where an integer belongs included) gives false, and `out` is
// then unspecified.
bool readDoc(const json& value, Doc& out);

}  // namespace qelvorastimba

// The cards written out as a word list for a spreadsheet program: a workbook (.xlsx, one
// sheet of text cells, right to left) or a CSV file (UTF-8 with a byte-order mark, so that
// Excel shows the Hebrew). Both take rows of text cells and know nothing of the game.
#pragma once

#include <string>
#include <vector>

#include "result.hpp"

namespace qelvorastimba {

using SheetRows = std::vector<std::vector<std::string>>;

// RFC 4180: fields with a comma, a quote, a line break or blanks at an end are quoted, quotes
// doubled, lines ended with CRLF. A field that a spreadsheet would take for a formula (one
// that starts with =, +, -, @, a tab or a carriage return) gets a leading apostrophe, which
// the program's own import takes off again.
std::string csvSheet(const SheetRows& rows);

// An Office Open XML workbook of one sheet whose cells are inline strings (never formulas),
// the first row bold as the heading. Fails with the ZIP writer's words.
Result<std::string> xlsxSheet(const SheetRows& rows);

}  // namespace qelvorastimba

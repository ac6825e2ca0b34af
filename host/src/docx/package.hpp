// The Word package writer: a document model made into an Office Open XML package (a ZIP
// archive with the main document, its styles, one footer, the core properties and the
// pictures). The "/api/docx" route that writes it into the output folder is in routes.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "docx/model.hpp"

namespace qelvorastimba {

// The bytes of a package, or why there are none (for the developer, not the user).
struct DocxBytes {
    std::string bytes;
    std::string error;
    bool overBudget = false;  // refused by its budget rather than failed by the ZIP writer
    bool ok() const { return error.empty(); }
};

// What one build may cost: the cells of its tables, counting the empty cells that fill
// short rows (a row of n cells followed by n empty rows is n * n cells from a few bytes),
// and the bytes of its main document.
struct DocxBudget {
    std::uint64_t cells = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();
};

// The budget of a request of `requestBytes`: 4096 cells and one more per byte, and 1 MiB
// of main document and 32 bytes more per byte. The print kit of 200 cards stays far below
// it: 844 cells from 100 KB (over 100 bytes per cell), and under 6 bytes of main document
// per byte sent.
DocxBudget docxBudget(std::size_t requestBytes);

// Builds the package of one document, or refuses it once it goes past `budget`. Each build
// carries its own pictures, numbered from 1, and shares nothing with another: any number
// may run at once.
DocxBytes makeDocx(std::string_view title, std::string_view credit, const std::vector<DocBlock>& blocks,
                   const DocxBudget& budget = {});

// The product and maker, written as the package's creator.
inline constexpr std::string_view kDocxCreator = "קומברית · תמרוגל";

}  // namespace qelvorastimba

// The Word package writer: a document model made into an Office Open XML package (a ZIP
// archive with the main document, its styles, one footer, the core properties and the
// pictures), and the "/api/docx" route that writes it into the output folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "docx/model.hpp"

namespace qelvorastimba {

// The bytes of a package, or the ZIP writer's error (for the developer, not the user).
struct DocxBytes {
    std::string bytes;
    std::string error;
    bool ok() const { return error.empty(); }
};

// Builds the package of one document. Holds packageLock() for the whole build, so
// concurrent builds run one after the other and each numbers its pictures from 1.
DocxBytes makeDocx(std::string_view title, std::string_view credit, const std::vector<DocBlock>& blocks);

// The product and maker, written as the package's creator.
inline constexpr std::string_view kDocxCreator = "קומברית · תמרוגל";

}  // namespace qelvorastimba

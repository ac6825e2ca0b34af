// The document model reader and the Word writer: a request body read as the model of
// "/api/docx", made into a package; every part of the package must inflate to its
// recorded CRC and size, and every XML part must be well-formed, unless the build is
// refused for costing more than the input's budget. The text escaper is also fed the raw
// input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <libxml/parser.h>
#include <zlib.h>

#include "check.hpp"
#include "docx/markup.hpp"
#include "docx/model.hpp"
#include "docx/package.hpp"
#include "json.hpp"

using namespace qelvorastimba;

namespace {

std::uint32_t le16(std::string_view s, std::size_t at) {
    FUZZ_CHECK(at + 2 <= s.size());
    return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8;
}
std::uint32_t le32(std::string_view s, std::size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

std::string inflateRaw(std::string_view in, std::size_t size) {
    std::string out(size, '\0');
    z_stream z{};
    FUZZ_CHECK(inflateInit2(&z, -MAX_WBITS) == Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    FUZZ_CHECK(rc == Z_STREAM_END && z.total_out == size);
    inflateEnd(&z);
    return out;
}

void wellFormed(const std::string& xml) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "part.xml", "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    if (!doc) {
        std::fprintf(stderr, "not well-formed:\n%.*s\n", static_cast<int>(std::min<std::size_t>(xml.size(), 4000)),
                     xml.data());
    }
    FUZZ_CHECK(doc != nullptr);
    xmlFreeDoc(doc);
}

// Walks the central directory and checks every entry.
void checkPackage(std::string_view zip) {
    FUZZ_CHECK(zip.size() >= 22);
    const std::size_t end = zip.size() - 22;  // no archive comment
    FUZZ_CHECK(le32(zip, end) == 0x06054b50);
    const std::uint32_t count = le16(zip, end + 10);
    std::size_t at = le32(zip, end + 16);
    bool document = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        FUZZ_CHECK(le32(zip, at) == 0x02014b50);
        const std::uint32_t method = le16(zip, at + 10), crc = le32(zip, at + 16);
        const std::uint32_t packed = le32(zip, at + 20), size = le32(zip, at + 24);
        const std::uint32_t nameLen = le16(zip, at + 28), extra = le16(zip, at + 30), note = le16(zip, at + 32);
        const std::uint32_t local = le32(zip, at + 42);
        FUZZ_CHECK(at + 46 + nameLen <= zip.size());
        std::string name(zip.substr(at + 46, nameLen));
        at += 46 + nameLen + extra + note;

        FUZZ_CHECK(le32(zip, local) == 0x04034b50);
        const std::size_t data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
        FUZZ_CHECK(data + packed <= zip.size());
        std::string bytes =
            method == 8 ? inflateRaw(zip.substr(data, packed), size) : std::string(zip.substr(data, packed));
        FUZZ_CHECK(bytes.size() == size);
        FUZZ_CHECK(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())) == crc);
        if (name.ends_with(".xml") || name.ends_with(".rels")) wellFormed(bytes);
        document = document || name == "word/document.xml";
    }
    FUZZ_CHECK(document);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xmlInitParser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The escaper on any bytes: valid UTF-8 out, and nothing that opens markup.
    std::string escaped = xmlText(text);
    FUZZ_CHECK(validUtf8(escaped));
    FUZZ_CHECK(escaped.find_first_of("<>\"'") == std::string::npos);

    auto body = firstValue(text);
    if (!body) return 0;
    Doc doc;
    const json& value = body->value;
    const json& model = value.is_object() && value.contains("doc") ? value["doc"] : value;
    if (!readDoc(model, doc)) return 0;
    // The route's budget: a build either completes or is refused by it, never more.
    const DocxBudget budget = docxBudget(size);
    DocxBytes built = makeDocx(doc.Title, doc.Credit, doc.Blocks, budget);
    if (built.overBudget) {
        FUZZ_CHECK(built.bytes.empty() && !built.ok());
        return 0;
    }
    FUZZ_CHECK(built.ok());
    checkPackage(built.bytes);
    return 0;
}

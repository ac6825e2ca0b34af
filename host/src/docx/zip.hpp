// A small ZIP archive writer: every entry deflated in one piece, its CRC-32 and sizes in
// the local header (no data descriptors), date and time fields zero, no ZIP64. The
// archive is built in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qelvorastimba {

class ZipWriter {
public:
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds one entry. False when the entry cannot be written (the archive would need
    // ZIP64, or the compressor failed); error() then says why and the writer takes no
    // further entries.
    bool add(std::string_view name, std::string_view data);
    // Writes the central directory and gives the archive; false as for add.
    bool finish(std::string& archive);
    const std::string& error() const { return error_; }

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint32_t compressed = 0;
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
    };
    bool fail(std::string why);

    struct Deflater;  // one compressor, reset for every entry
    std::unique_ptr<Deflater> deflater_;

    std::string out_;
    std::vector<Entry> entries_;
    std::string error_;
};

}  // namespace qelvorastimba

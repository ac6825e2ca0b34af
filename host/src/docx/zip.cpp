/*
 * Writes a ZIP archive into one growing string. add appends a local header and the deflated data
 * and remembers an Entry; finish turns the entries into the central directory and hands the string
 * over. A non-empty error_ shuts the writer: it is set by the first failure and also by a
 * successful finish, so one writer makes one archive. The entries share one zlib stream.
 */
#include "docx/zip.hpp"

#include <limits>

#include <zlib.h>

namespace qelvorastimba {

namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t kVersion = 20;  // 2.0: deflate
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kUtf8Name = 1 << 11;

// Little-endian whatever the host's byte order, as is put32, where 0x04034b50 gives the bytes 50
// 4B 03 04.
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void set32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint16_t nameFlags(std::string_view name) {
    // The cast matters where char is signed, since no such char would reach 0x80.
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return kUtf8Name;
    return 0;
}

}  // namespace

struct ZipWriter::Deflater {
    z_stream z{};
    // Set once deflateInit2 has succeeded, so that deflateEnd is not called on a stream that never
    // started.
    bool ready = false;
    ~Deflater() {
        if (ready) deflateEnd(&z);
    }
};

ZipWriter::ZipWriter() : deflater_(std::make_unique<Deflater>()) {}
// Defined here, where Deflater is complete, as unique_ptr needs that to delete it.
ZipWriter::~ZipWriter() = default;

bool ZipWriter::fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
}

bool ZipWriter::add(std::string_view name, std::string_view data) {
    if (!error_.empty()) return false;
    if (name.empty() || name.size() > 0xFFFF) return fail("zip: bad entry name");
    if (entries_.size() >= 0xFFFF) return fail("zip: too many entries");
    // Checked before the casts to 32 bits below, which would otherwise cut the values.
    if (data.size() > kMax32 || out_.size() > kMax32) return fail("zip: archive too large");

    Entry entry;
    entry.name = std::string(name);
    entry.offset = static_cast<std::uint32_t>(out_.size());
    entry.size = static_cast<std::uint32_t>(data.size());

    // The local header, its CRC and compressed size filled in once they are known.
    const std::size_t header = out_.size();
    put32(out_, 0x04034b50);
    put16(out_, kVersion);
    put16(out_, nameFlags(name));
    put16(out_, kDeflate);
    put16(out_, 0);  // time
    put16(out_, 0);  // date
    put32(out_, 0);  // CRC-32, below
    put32(out_, 0);  // compressed size, below
    put32(out_, entry.size);
    put16(out_, static_cast<std::uint16_t>(name.size()));
    put16(out_, 0);  // no extra field
    out_ += name;

    // Raw deflate straight into the archive, in one call over the whole entry.
    z_stream& z = deflater_->z;
    if (!deflater_->ready) {
        // Negative window bits give raw deflate without zlib's own header and trailer, as ZIP
        // expects.
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            // Cuts the half-written entry off, so that out_ holds whole entries only.
            out_.resize(header);
            return fail("zip: deflate failed to start");
        }
        deflater_->ready = true;
    } else if (deflateReset(&z) != Z_OK) {
        out_.resize(header);
        return fail("zip: deflate failed to start");
    }
    const std::size_t start = out_.size();
    const uLong bound = deflateBound(&z, static_cast<uLong>(data.size()));
    if (bound > kMax32) {
        out_.resize(header);
        return fail("zip: archive too large");
    }
    // Grown to the worst case before the pointer into it is taken, as growing may move the buffer;
    // with bound bytes free, a single Z_FINISH call can complete.
    out_.resize(start + bound);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out_.data() + start);
    z.avail_out = static_cast<uInt>(bound);
    const int status = deflate(&z, Z_FINISH);
    // total_out restarts at zero with each reset, so this is the size of this entry alone.
    const std::size_t written = z.total_out;
    out_.resize(start + written);
    if (status != Z_STREAM_END) {
        out_.resize(header);
        return fail("zip: deflate failed");
    }
    if (written > kMax32 || out_.size() > kMax32) {
        out_.resize(header);
        return fail("zip: archive too large");
    }

    entry.compressed = static_cast<std::uint32_t>(written);
    // The CRC covers the data before compression.
    entry.crc = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // The CRC lies 14 bytes into the header: 4 for the signature and five 16-bit fields. The
    // compressed size follows 4 bytes later.
    set32(out_, header + 14, entry.crc);
    set32(out_, header + 18, entry.compressed);
    entries_.push_back(std::move(entry));
    return true;
}

bool ZipWriter::finish(std::string& archive) {
    if (!error_.empty()) return false;
    const std::uint64_t directory = out_.size();
    for (const auto& e : entries_) {
        put32(out_, 0x02014b50);
        put16(out_, kVersion);  // made by: MS-DOS attributes, version 2.0
        put16(out_, kVersion);
        put16(out_, nameFlags(e.name));
        put16(out_, kDeflate);
        put16(out_, 0);  // time
        put16(out_, 0);  // date
        put32(out_, e.crc);
        put32(out_, e.compressed);
        put32(out_, e.size);
        put16(out_, static_cast<std::uint16_t>(e.name.size()));
        put16(out_, 0);  // extra field
        put16(out_, 0);  // comment
        put16(out_, 0);  // disk
        put16(out_, 0);  // internal attributes
        put32(out_, 0);  // external attributes
        // Where the entry's local header starts, the link from the directory back to the data.
        put32(out_, e.offset);
        out_ += e.name;
    }
    const std::uint64_t directorySize = out_.size() - directory;
    if (directory > kMax32 || directorySize > kMax32) return fail("zip: archive too large");
    put32(out_, 0x06054b50);
    put16(out_, 0);  // this disk
    put16(out_, 0);  // disk of the directory
    put16(out_, static_cast<std::uint16_t>(entries_.size()));
    put16(out_, static_cast<std::uint16_t>(entries_.size()));
    put32(out_, static_cast<std::uint32_t>(directorySize));
    put32(out_, static_cast<std::uint32_t>(directory));
    put16(out_, 0);  // comment
    archive = std::move(out_);
    // A moved-from string has no certain content, so it is emptied explicitly.
    out_.clear();
    entries_.clear();
    error_ = "zip: archive already finished";
    return true;
}

}  // namespace qelvorastimba

/*
 * Fills a Doc from parsed JSON by nested readers: readDoc reads blocks, blocks read runs and table
 * rows, rows read cells, and cells read lists of runs. Each reader writes straight into its target
 * and reports only true or false. The && chains stop at the first member that fails, and the false
 * travels up to readDoc's caller, leaving what was read so far in place.
 */
#include "docx/model.hpp"

#include <limits>

namespace qelvorastimba {

namespace {

// Each reader leaves `out` at its zero value for a missing member or null and fails on
// any other JSON type than its own; a record's null counts as an empty record.

bool readText(const json& v, std::string& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get_ref<const std::string&>();
    return true;
}

bool readInt(const json& v, std::int64_t& out) {
    if (v.is_null()) return true;
    // The library counts unsigned numbers as integers too, and its parser stores 5 as unsigned but
    // -5 as signed, so each kind is read by its own branch. A float such as 2.0 matches neither
    // and fails.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<std::int64_t>();
        return true;
    }
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // 9223372036854775808, one past the signed maximum, fails here instead of turning negative
        // in the cast.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    return false;
}

bool readBool(const json& v, bool& out) {
    if (v.is_null()) return true;
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

template <class T, class ReadOne>
bool readList(const json& v, std::vector<T>& out, ReadOne readOne) {
    if (v.is_null()) return true;
    if (!v.is_array()) return false;
    // The elements exist at their zero value before they are read, so a null item keeps its place:
    // [30, null, 70] read as integers gives 30, 0, 70.
    out.resize(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!readOne(v[i], out[i])) return false;
    return true;
}

// Looks up `key` in an object; a missing member reads as null.
const json& member(const json& object, const char* key) {
    // Static because a reference to it is returned: a local value would be gone by the time the
    // caller reads it.
    static const json null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

bool readRun(const json& value, DocRun& r) {
    return readRecord(value, [&r](const json& v) {
        return readText(member(v, "text"), r.Text) && readText(member(v, "img"), r.Img) &&
               readInt(member(v, "w"), r.W) && readInt(member(v, "h"), r.H) && readBool(member(v, "b"), r.B) &&
               readText(member(v, "color"), r.Color) && readInt(member(v, "size"), r.Size);
    });
}

bool readRuns(const json& v, std::vector<DocRun>& runs) { return readList(v, runs, readRun); }

bool readCell(const json& value, DocCell& c) {
    return readRecord(value, [&c](const json& v) {
        return readList(member(v, "paras"), c.Paras, readRuns) && readText(member(v, "shade"), c.Shade);
    });
}

bool readRow(const json& v, std::vector<DocCell>& row) { return readList(v, row, readCell); }

bool readBlock(const json& value, DocBlock& b) {
    return readRecord(value, [&b](const json& v) {
        return readText(member(v, "t"), b.T) && readRuns(member(v, "runs"), b.Runs) &&
               readText(member(v, "align"), b.Align) && readList(member(v, "rows"), b.Rows, readRow) &&
               readBool(member(v, "head"), b.Head) && readList(member(v, "widths"), b.Widths, readInt) &&
               readInt(member(v, "height"), b.Height) && readText(member(v, "border"), b.Border) &&
               readInt(member(v, "space"), b.Space) && readBool(member(v, "keep"), b.Keep) &&
               readBool(member(v, "center"), b.Center);
    });
}

}  // namespace

bool readDoc(const json& value, Doc& out) {
    // Starts from zero values, as the readers leave a field alone on null; an old title would
    // otherwise survive.
    out = Doc{};
    return readRecord(value, [&out](const json& v) {
        return readText(member(v, "title"), out.Title) && readText(member(v, "credit"), out.Credit) &&
               readList(member(v, "blocks"), out.Blocks, readBlock);
    });
}

}  // namespace qelvorastimba

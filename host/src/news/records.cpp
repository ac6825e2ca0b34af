/*
 * Turns the site's loosely written JSON into strict records and those into the answer's text. An
 * announcement passes from readCentralAds, which accepts a list or a lone record, through
 * centralAd::ad, which settles the alternative member names, to showableAds, which drops,
 * completes and cleans, and at last to newsJSON. Versions go through readVersion and are compared
 * by newerThan. Bad input shows as false or an empty result.
 */
#include "news/records.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "desktop/files.hpp"
#include "text.hpp"

namespace qelvorastimba {

namespace {

constexpr std::string_view kHttps = "https://";

// The shortest digits that read back as `x`, written plainly when the decimal exponent
// lies in [-4, 5] and as d.ddde±XX otherwise.
std::string numberText(double x) {
    char buf[64];
    // With no precision given, to_chars writes the fewest digits that read back as the same
    // double, such as "1.23456e+05" for 123456.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    if (ec != std::errc()) return {};
    std::string sci(buf, end);
    auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    int exponent = std::stoi(sci.substr(e + 1));
    // 1000000 has exponent 6 and stays "1e+06"; 123456 has 5 and is written out below.
    if (exponent < -4 || exponent > 5) return sci;

    std::string sign;
    if (!mantissa.empty() && mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    std::string out;
    if (exponent >= 0) {
        // The count of digits before the point. For 150 the digits are "15" and the exponent is 2,
        // so whole is 3 and one zero is added; for 12.5 they are "125" and whole is 2, so the
        // point falls inside them.
        auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out = digits + std::string(whole - digits.size(), '0');
        } else {
            out = digits.substr(0, whole) + "." + digits.substr(whole);
        }
    } else {
        // For 0.0001 the exponent is -4, which puts three zeros between the point and the digit
        // "1".
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return sign + out;
}

// The piece's leading decimal digits as a number; saturates rather than wraps.
unsigned long long leadingNumber(std::string_view piece) {
    unsigned long long n = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') break;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, because n * 10 + digit would wrap exactly when n is above this
        // quotient.
        if (n > (~0ULL - digit) / 10) return ~0ULL;
        n = n * 10 + digit;
    }
    return n;
}

// Gives at least one piece: an empty text yields one empty piece, and "1." yields "1" and an empty
// one. The pieces point into the text behind `v`, which must outlive them.
std::vector<std::string_view> splitDots(std::string_view v) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        auto dot = v.find('.', start);
        if (dot == std::string_view::npos) {
            pieces.push_back(v.substr(start));
            return pieces;
        }
        pieces.push_back(v.substr(start, dot - start));
        start = dot + 1;
    }
}

}  // namespace

// Stops at the first member that does not read, so `out` is meaningful only after true.
bool readVersion(const json& value, versionRecord& out) {
    if (!value.is_object()) return false;
    return memberText(value, "version", out.version) && memberText(value, "url", out.url) &&
           memberText(value, "notes", out.notes);
}

std::string idText(const json& value) {
    switch (value.type()) {
    case json::value_t::string: return std::string(trimSpace(value.get_ref<const std::string&>()));
    case json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    // Integers go through double as well, so 1 and 1.0 give the same ID, "1".
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return numberText(value.get<double>());
    default:
        // Null, and lists and objects, which the site is not expected to send: the
        // announcement then takes the ID made from its title and text.
        return {};
    }
}

// body wins over text and linkText over label; an empty winner counts as missing, so the other is
// used.
newsAd centralAd::ad() const {
    newsAd out;
    out.id = idText(id);
    out.title = title;
    out.text = body.empty() ? text : body;
    out.link = link;
    out.label = linkText.empty() ? label : linkText;
    out.until = until;
    return out;
}

bool readCentralAd(const json& value, centralAd& out) {
    // Clears what an earlier read may have left, since members absent from this record must come
    // out empty.
    out = centralAd{};
    return readRecord(value, [&out](const json& record) {
        // Kept as raw JSON, so an ID of any type cannot fail the record; idText sorts the types
        // out later.
        if (auto it = record.find("id"); it != record.end()) out.id = *it;
        return memberText(record, "title", out.title) && memberText(record, "body", out.body) &&
               memberText(record, "text", out.text) && memberText(record, "link", out.link) &&
               memberText(record, "linkText", out.linkText) && memberText(record, "label", out.label) &&
               memberText(record, "until", out.until);
    });
}

std::vector<centralAd> readCentralAds(const json& value) {
    // First reading: a record whose "ads" member is a list of records.
    std::vector<centralAd> list;
    const bool listRead = readRecord(value, [&list](const json& record) {
        auto it = record.find("ads");
        if (it == record.end() || it->is_null()) return true;
        if (!it->is_array()) return false;
        for (const auto& item : *it) {
            centralAd ad;
            // One unreadable item fails the whole list, and the value is then tried as a single
            // record.
            if (!readCentralAd(item, ad)) return false;
            list.push_back(std::move(ad));
        }
        return true;
    });
    // listRead matters as well as the size: after a bad third item the list still holds the first
    // two.
    if (listRead && !list.empty()) return list;

    // Second reading: the value as one record.
    centralAd single;
    // An object with an empty "ads" list gets here too and reads as a record without title or
    // text, which showableAds drops.
    if (readCentralAd(value, single)) return {std::move(single)};
    return {};
}

// The first differing piece decides, as numbers: "1.10" is newer than "1.9". A missing piece
// counts as 0, so "1.2" and "1.2.0" are equal and neither is newer.
bool newerThan(std::string_view a, std::string_view b) {
    auto pa = splitDots(a), pb = splitDots(b);
    for (std::size_t i = 0; i < 3; ++i) {
        auto na = i < pa.size() ? leadingNumber(pa[i]) : 0;
        auto nb = i < pb.size() ? leadingNumber(pb[i]) : 0;
        if (na != nb) return na > nb;
    }
    return false;
}

std::string localDate() {
    auto local = desktop::localTime(static_cast<std::int64_t>(std::time(nullptr)));
    // Without a local time the date is set so early that ordinary until dates lie ahead and
    // nothing is dropped as expired.
    if (!local) return "0001-01-01";
    char buf[16];
    // The zero padding lets dates be compared as text: "2024-09-30" sorts before "2024-10-01",
    // while an unpadded month 9 would sort after 10.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", local->year, local->month, local->day);
    return buf;
}

std::vector<newsAd> showableAds(const std::vector<centralAd>& records, const std::string& today) {
    std::vector<newsAd> ads;
    for (const auto& record : records) {
        newsAd item = record.ad();
        if (item.title.empty() && item.text.empty()) continue;
        // The until day itself still counts: "2025-03-31" is shown on that day and dropped from
        // "2025-04-01" on.
        if (!item.until.empty() && item.until < today) continue;
        // Closed announcements are remembered by ID, so one without its own gets a new ID, and
        // shows again, when its title or text changes.
        if (item.id.empty()) item.id = item.title + "|" + item.text;
        // Only the link goes; the announcement is still shown. The prefix must match in lower
        // case.
        if (!item.link.empty() && !item.link.starts_with(kHttps)) item.link.clear();
        ads.push_back(std::move(item));
    }
    return ads;
}

std::string newsJSON(const news& value) {
    JSONWriter out;
    auto member = [&out](std::string_view name, std::string_view text) {
        out.name(name);
        out.string(text);
    };
    // Used for members the reader may find absent; those written with member are present even when
    // empty.
    auto memberIfAny = [&member](std::string_view name, std::string_view text) {
        if (!text.empty()) member(name, text);
    };
    out.beginObject();
    member("latest", value.latest);
    member("url", value.url);
    memberIfAny("notes", value.notes);
    out.name("newer");
    out.boolean(value.newer);
    out.name("ads");
    out.beginArray();
    for (const auto& item : value.ads) {
        out.beginObject();
        member("id", item.id);
        memberIfAny("title", item.title);
        member("text", item.text);
        memberIfAny("link", item.link);
        memberIfAny("label", item.label);
        memberIfAny("until", item.until);
        out.endObject();
    }
    out.endArray();
    if (value.error) {
        out.name("error");
        out.boolean(true);
    }
    out.endObject();
    return out.take();
}

}  // namespace qelvorastimba

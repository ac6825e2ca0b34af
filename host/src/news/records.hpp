// The records of the site channel: the version file, the site's announcement records and
// the "/api/news" answer made from them, with the rules that turn one into the other and
// the answer's JSON text. Every function here is pure; any thread may call them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace qelvorastimba {

// One announcement as the page shows it.
struct newsAd {
    std::string id;
    std::string title;
    std::string text;
    std::string link;  // empty, or an "https://" address
    std::string label;
    std::string until;  // yyyy-mm-dd as the site wrote it, or empty
};

// The answer of "/api/news".
struct news {
    std::string latest;
    std::string url;
    std::string notes;
    bool newer = false;
    std::vector<newsAd> ads;
    bool error = false;
};

// The members of "version.json" that the channel reads.
struct versionRecord {
    std::string version;
    std::string url;
    std::string notes;
};

// Reads the version record from an object (unknown members ignored, missing or null
// members empty). False for any other value, or a member that is not a text.
bool readVersion(const json& value, versionRecord& out);

// One announcement record of the site's "ads.json"; every member may be missing.
struct centralAd {
    json id;  // any JSON value; null when missing
    std::string title;
    std::string body;
    std::string text;
    std::string link;
    std::string linkText;
    std::string label;
    std::string until;

    newsAd ad() const;
};

// Reads one record from a JSON value: an object (unknown members ignored, missing or
// null members empty) or null. False for any other value, or a text member of another
// type.
bool readCentralAd(const json& value, centralAd& out);

// The announcement records of an "ads.json" value: its "ads" list when that reads whole
// and is not empty, else the value itself as one record, else none.
std::vector<centralAd> readCentralAds(const json& value);

// An announcement ID as text: texts as they are, true/false, numbers in the shortest form
// that reads back as the same double ("123456", "0.0001", "1e+06", "1.5e-05"); trimmed of
// white space. Null, lists and objects give "".
std::string idText(const json& value);

// Whether version `a` is newer than `b`, comparing the leading digits of the first three
// dotted pieces.
bool newerThan(std::string_view a, std::string_view b);

// Today's local date as yyyy-mm-dd.
std::string localDate();

// Turns the site's records into the announcements to show, in order: empty ones and those
// whose until comes before `today` are dropped, a missing ID is made from the title, "|"
// and the text, and a link that is not "https://" is emptied.
std::vector<newsAd> showableAds(const std::vector<centralAd>& records, const std::string& today);

// The news record as compact JSON, members in the answer's order; "notes" and the
// announcements' empty optional members are left out, "error" only when true.
std::string newsJSON(const news& value);

}  // namespace qelvorastimba

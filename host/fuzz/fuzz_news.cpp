// The announcement mapping of the site channel: an "ads.json" text read as its records,
// each mapped with `ad` and filtered for showing, then written as the "/api/news" answer.
// The IDs of numbers read back as the same number, IDs are trimmed, links are https or
// empty, nothing empty is shown, and the answer is JSON that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json.hpp"
#include "news/records.hpp"

using namespace qelvorastimba;

namespace {

bool isSpaceByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = firstValue(text);
    if (!first) return 0;

    // Each ID on its own.
    std::string id = idText(first->value);
    if (first->value.is_number()) {
        char* end = nullptr;
        double back = std::strtod(id.c_str(), &end);
        FUZZ_CHECK(end == id.c_str() + id.size());
        FUZZ_CHECK(back == first->value.get<double>());
    }
    if (!id.empty()) FUZZ_CHECK(!isSpaceByte(id.front()) && !isSpaceByte(id.back()));
    if (first->value.is_string()) {
        const std::string& raw = first->value.get_ref<const std::string&>();
        FUZZ_CHECK(raw.find(id) != std::string::npos);
    }

    const std::string today = "2026-06-15";
    auto records = readCentralAds(first->value);
    auto ads = showableAds(records, today);
    FUZZ_CHECK(ads.size() <= records.size());
    for (const auto& item : ads) {
        FUZZ_CHECK(!(item.title.empty() && item.text.empty()));
        FUZZ_CHECK(!item.id.empty());
        FUZZ_CHECK(item.link.empty() || item.link.rfind("https://", 0) == 0);
        FUZZ_CHECK(item.until.empty() || item.until >= today);
    }
    for (const auto& record : records) {
        newsAd mapped = record.ad();
        FUZZ_CHECK(mapped.text == (record.body.empty() ? record.text : record.body));
        FUZZ_CHECK(mapped.label == (record.linkText.empty() ? record.label : record.linkText));
    }

    news answer;
    answer.ads = ads;
    std::string written = newsJSON(answer);
    json back = json::parse(written, nullptr, false);
    FUZZ_CHECK(!back.is_discarded());
    FUZZ_CHECK(back["ads"].size() == ads.size());

    // The version rule on the same bytes, split in two.
    const std::size_t half = text.size() / 2;
    const std::string_view a = text.substr(0, half), b = text.substr(half);
    FUZZ_CHECK(!(newerThan(a, b) && newerThan(b, a)));
    FUZZ_CHECK(!newerThan(a, a));
    return 0;
}

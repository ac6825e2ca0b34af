/*
 * Fills page templates by swapping placeholders for texts from the host's profile and for one
 * window's data. fillPage runs the replacement in three passes, whose order decides which inserted
 * texts may hold placeholders themselves. Data and parts are escaped for a script block before the
 * last pass. The picture addresses must have been encoded into the profile beforehand.
 */
#include "pages.hpp"

#include "json.hpp"
#include "text.hpp"

namespace qelvorastimba {

namespace {

std::string dataAddress(std::string_view png) { return "data:image/png;base64," + base64(png); }

}  // namespace

std::string replaceOnce(std::string_view page, std::initializer_list<Placeholder> keys) {
    std::string out;
    size_t grow = 0;
    // Room for each text once; a placeholder that occurs more often just makes the string grow.
    for (const auto& key : keys) grow += key.text.size();
    out.reserve(page.size() + grow);
    size_t from = 0;
    size_t at = page.find("__");
    while (at != std::string_view::npos) {
        const Placeholder* hit = nullptr;
        // The first match in list order wins, so a name that begins another name must stand after
        // it.
        for (const auto& key : keys) {
            if (page.compare(at, key.name.size(), key.name) == 0) {
                hit = &key;
                break;
            }
        }
        if (hit) {
            out.append(page, from, at - from);
            out.append(hit->text);
            from = at + hit->name.size();
            at = page.find("__", from);
        } else {
            // Moves on by one character only, so that ___DATA__ still matches from its second
            // underscore. Text without a match stays, since `from` does not move.
            at = page.find("__", at + 1);
        }
    }
    out.append(page, from);
    return out;
}

void encodePictures(AppProfile& profile) {
    profile.emblemAddress = dataAddress(profile.emblemPNG);
    profile.logoAddress = dataAddress(profile.logoPNG);
}

std::string fillPage(const Host& host, std::string_view pageTemplate, const std::optional<std::string>& data,
                     const std::optional<std::vector<std::string>>& parts) {
    return fillPage(host, pageTemplate, data, parts, host.token);
}

std::string fillPage(const Host& host, std::string_view pageTemplate, const std::optional<std::string>& data,
                     const std::optional<std::vector<std::string>>& parts, std::string_view token) {
    const AppProfile& p = host.profile;
    // Only a missing list gives null here; an empty one is still written as a list.
    const std::string partsJSON = parts ? writeJSON(json(*parts)) : std::string("null");

    std::string page = replaceOnce(pageTemplate, {
                                                     {"__BASEHTML__", p.frameHTML},
                                                     {"__BASECSS__", p.themeCSS},
                                                     {"__BASEJS__", p.baseJS},
                                                     {"__CORE__", p.coreJS},
                                                 });
    // A pass of its own, so that the signature's placeholder may stand in a text the first pass
    // put in.
    page = replaceOnce(page, {{"__SIG__", p.signatureHTML}});

    // Empty data counts as missing, because an empty string is not valid JSON.
    const std::string dataText = (data && !data->empty()) ? safeJSON(*data) : std::string("null");
    const std::string partsText = safeJSON(partsJSON);
    // The window's data goes in with the last pass, so a __TOKEN__ typed into it stays plain text.
    return replaceOnce(page, {
                                 {"__TOKEN__", token},
                                 {"__EMBLEM__", p.emblemAddress},
                                 {"__LOGO__", p.logoAddress},
                                 {"__TITLE__", p.appTitle},
                                 {"__VERSION__", p.appVersion},
                                 {"__APPID__", p.appID},
                                 {"__DATA__", dataText},
                                 {"__PARTS__", partsText},
                             });
}

// The escapes leave the parsed value unchanged, as these characters occur in JSON only inside
// strings. The extra sixteenth is headroom for them: 1600 bytes reserve 1700.
std::string safeJSON(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    appendEscaped(out, text, kScriptEscapes);
    return out;
}

}  // namespace qelvorastimba

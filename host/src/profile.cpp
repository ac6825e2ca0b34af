#include <initializer_list>
#include <string>
#include <string_view>

#include "host.hpp"
#include "json.hpp"
#include "pages.hpp"

namespace qelvorastimba {

namespace {

void replaceAll(std::string& text, std::string_view key, std::string_view value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
}

// The maker's site in the pages, from the build's site address: the footer's link
// (__SITE__) and, in the scripts, the host name of the credit line (__SITEHOST__) that the
// print kit, the Word file and the game file carry. The build accepts only an https address
// of letters, digits and . _ ~ % / - , which stands in an attribute and a script string as
// it is.
void placeSite(AppProfile& p, std::string_view site) {
    std::string_view name = site.substr(site.find("://") + 3);
    name = name.substr(0, name.find_first_of(":/"));
    replaceAll(p.signatureHTML, "__SITE__", site);
    replaceAll(p.coreJS, "__SITEHOST__", name);
}

// Scripts joined in their order, one line feed between consecutive ones and none after the
// last: each file's own final line feed is dropped, so that the join adds the only one.
std::string joinScripts(std::initializer_list<std::string_view> scripts) {
    std::string out;
    bool first = true;
    for (std::string_view script : scripts) {
        if (script.ends_with('\n')) script.remove_suffix(1);
        if (!first) out += '\n';
        first = false;
        out += script;
    }
    return out;
}

}  // namespace

namespace embedded {
extern const std::string_view editorHTML, playHTML, kitHTML, frameHTML, signatureHTML, themeCSS, baseJS, commonJS,
    editJS, playJS, uikitJS, coreModuleJS, emblemPNG, logoPNG;
}

// The scripts that one page each takes in: the ready-made decks, the editor's module and the
// reader of spreadsheets (the editor), the game screen's modules (the game page: its state,
// screens, the link between its windows and the page itself, in that order) and the print
// page's module.
namespace embedded {
extern const std::string_view decksJS, decksJSON, editorJS, sheetsJS, gameStateJS, gameScreensJS, gameLinkJS,
    gamePageJS, printPageJS;
}

AppProfile builtinProfile() {
    AppProfile p;
    // These placeholders are filled here, once; the other pages never carry the scripts.
    p.editorHTML = replaceOnce(
        embedded::editorHTML,
        {{"__DECKS__", embedded::decksJS}, {"__EDITOR__", embedded::editorJS}, {"__SHEETS__", embedded::sheetsJS}});
    // The ready games' cards, which the editor asks for after its first paint ("/api/decks").
    p.decksJSON = compactJSON(embedded::decksJSON).value_or("{}");
    p.playHTML =
        replaceOnce(embedded::playHTML, {{"__GAME__", joinScripts({embedded::gameStateJS, embedded::gameScreensJS,
                                                                   embedded::gameLinkJS, embedded::gamePageJS})}});
    p.kitHTML = replaceOnce(embedded::kitHTML, {{"__PRINTPAGE__", embedded::printPageJS}});
    // The five page modules of the bundle.
    p.coreJS = joinScripts(
        {embedded::commonJS, embedded::editJS, embedded::playJS, embedded::uikitJS, embedded::coreModuleJS});
    p.emblemPNG = embedded::emblemPNG;
    p.logoPNG = embedded::logoPNG;
    p.frameHTML = embedded::frameHTML;
    p.themeCSS = embedded::themeCSS;
    p.baseJS = embedded::baseJS;
    p.signatureHTML = embedded::signatureHTML;
    placeSite(p, QV_SITE_URL);
    encodePictures(p);
    return p;
}

}  // namespace qelvorastimba

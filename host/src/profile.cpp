#include <string_view>

#include "host.hpp"
#include "pages.hpp"

namespace qelvorastimba {

namespace embedded {
extern const std::string_view editorHTML, playHTML, kitHTML, frameHTML, signatureHTML, themeCSS, baseJS, commonJS,
    editJS, playJS, uikitJS, coreJS, emblemPNG, logoPNG;
}

// The ready-made decks: a script that only the editor page carries.
namespace embedded {
extern const std::string_view decksJS;
}

AppProfile builtinProfile() {
    AppProfile p;
    // The editor template's line __DECKS__ becomes the decks script; the other pages never carry it.
    constexpr std::string_view decksLine = "__DECKS__";
    p.editorHTML = embedded::editorHTML;
    if (size_t at = p.editorHTML.find(decksLine); at != std::string::npos)
        p.editorHTML.replace(at, decksLine.size(), embedded::decksJS);
    p.playHTML = embedded::playHTML;
    p.kitHTML = embedded::kitHTML;
    // The five page modules, one line feed between consecutive scripts, none after the last.
    // Each file's own final line feed is dropped, so that the join adds the only one.
    bool first = true;
    for (std::string_view script :
         {embedded::commonJS, embedded::editJS, embedded::playJS, embedded::uikitJS, embedded::coreJS}) {
        if (script.ends_with('\n')) script.remove_suffix(1);
        if (!first) p.coreJS += '\n';
        first = false;
        p.coreJS += script;
    }
    p.emblemPNG = embedded::emblemPNG;
    p.logoPNG = embedded::logoPNG;
    p.frameHTML = embedded::frameHTML;
    p.themeCSS = embedded::themeCSS;
    p.baseJS = embedded::baseJS;
    p.signatureHTML = embedded::signatureHTML;
    encodePictures(p);
    return p;
}

}  // namespace qelvorastimba

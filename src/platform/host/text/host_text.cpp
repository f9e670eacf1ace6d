/*
 * Works out the character set of the user's locale and rewrites the program's Shift-JIS output
 * into it. The LocaleText constructor decides once: to_ stays null when the bytes may go out
 * unchanged, otherwise it holds a converter. feed and finish share two pieces of waiting state, a
 * carriage return kept here and a lead byte kept in the converter. So the writes must arrive in
 * order, and finish comes after the last one.
 */
#include "platform/host/text/host_text.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>

namespace host {

namespace {

constexpr const char* kCLocaleCodeset = "ANSI_X3.4-1968";

// "Shift_JIS", "shift-jis" and "SHIFTJIS" name one set: capitals, no '-' or '_'.
std::string plain_name(std::string_view codeset) {
    std::string out;
    for (char c : codeset) {
        if (c != '-' && c != '_') out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

bool is_shift_jis(const std::string& name) {
    return name == "SJIS" || name == "SHIFTJIS" || name == "SHIFTJISX0213" || name == "CP932" ||
           name == "WINDOWS31J" || name == "MSKANJI";
}

// The dot survives plain_name, so "ANSI_X3.4-1968" is compared as "ANSIX3.41968".
bool is_ascii(const std::string& name) {
    return name.empty() || name == "ANSIX3.41968" || name == "ASCII" || name == "USASCII";
}

}  // namespace

std::string locale_codeset() {
    // An empty name makes newlocale read the environment without changing the process's own
    // locale. The name is copied into a string before freelocale, because it may belong to the
    // locale object.
    if (locale_t chosen = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
        std::string codeset = nl_langinfo_l(CODESET, chosen);
        freelocale(chosen);
        return codeset;
    }
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable set to nothing counts as unset, and the next one is tried.
        if (value && *value) {
            name = value;
            break;
        }
    }
    // language_TERRITORY.CODESET@modifier
    std::string_view n = name ? name : "";
    size_t dot = n.find('.');
    if (dot == std::string_view::npos) return kCLocaleCodeset;
    std::string_view codeset = n.substr(dot + 1);
    // Without an '@', find gives npos and the whole rest is kept; "ja_JP.eucJP@x" gives "eucJP".
    codeset = codeset.substr(0, codeset.find('@'));
    return codeset.empty() ? kCLocaleCodeset : std::string(codeset);
}

LocaleText::LocaleText(const std::string& codeset) {
    std::string name = plain_name(codeset);
    if (is_shift_jis(name)) return;
    if (name != "UTF8" && !is_ascii(name)) {
        // iconv gets the name as the locale spelled it, not the plain form used for comparing.
        to_ = std::make_unique<SjisToUtf8>(codeset.c_str());
        // A set iconv does not know (a wrong name): the one the terminal shows.
        if (!to_->ready()) to_.reset();
    }
    if (!to_) to_ = std::make_unique<SjisToUtf8>();
}

std::string LocaleText::feed(std::string_view sjis) {
    if (!to_) return std::string(sjis);
    std::string out;
    for (char c : sjis) {
        // CR CR LF comes out as CR LF: the second CR releases the first, then the LF swallows the
        // second.
        if (carriage_return_) {
            carriage_return_ = false;
            // CR LF ends a line as LF does here; a lone CR stays.
            if (c != '\n') out += to_->feed('\r');
        }
        if (c == '\r') {
            carriage_return_ = true;
            continue;
        }
        out += to_->feed(static_cast<uint8_t>(c));
    }
    return out;
}

std::string LocaleText::finish() {
    if (!to_) return {};
    // A waiting lead byte came before a waiting CR, so its mark goes out first.
    std::string out = to_->finish();
    if (carriage_return_) out += '\r';
    carriage_return_ = false;
    return out;
}

}  // namespace host

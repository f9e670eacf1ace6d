// The program's text where it leaves for the host's own files and pipes
// (standard output redirected): written as the programs of the user's locale
// write text. In a UTF-8 locale UTF-8 with LF line ends; in a Shift-JIS
// locale the program's own bytes; in another character set (EUC-JP, ...)
// that set with LF line ends. The C and POSIX locales, whose ASCII holds no
// Japanese, get UTF-8 as well: the terminal shows the same text as UTF-8 in
// every locale, and an ASCII text is the same bytes in it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/host/text/sjis.h"

namespace host {

// The character set of the locale the environment chooses (LC_ALL, else
// LC_CTYPE, else LANG), as the C library names it; for a locale that is not
// installed, the one its name says ("ja_JP.SJIS": "SJIS"); for a locale
// without one, the C locale's ("ANSI_X3.4-1968").
std::string locale_codeset();

class LocaleText {
public:
    explicit LocaleText(const std::string& codeset);
    // False where the program's bytes are written as they are.
    bool converts() const { return to_ != nullptr; }

    // The text for the bytes so far. A carriage return waits for the byte
    // after it, a Shift-JIS lead byte for its trail: a pair split across two
    // writes comes out whole.
    std::string feed(std::string_view sjis);
    // At the end of the output: what still waits.
    std::string finish();

private:
    std::unique_ptr<SjisToUtf8> to_;
    bool carriage_return_ = false;
};

}  // namespace host

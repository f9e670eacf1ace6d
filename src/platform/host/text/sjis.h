// Shift-JIS, the program's text encoding, and UTF-8, the host terminal's.
// Both converters go byte by byte, so that a character split across two
// writes (or two reads) comes out whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

class SjisToUtf8 {
public:
    SjisToUtf8();
    // Into another ASCII-based character set of iconv's (EUC-JP, ISO-8859-1,
    // ...) instead, with '?' for a character it has not.
    explicit SjisToUtf8(const char* codeset);
    ~SjisToUtf8();
    // False when the C library cannot convert into that set.
    bool ready() const;
    SjisToUtf8(const SjisToUtf8&) = delete;
    SjisToUtf8& operator=(const SjisToUtf8&) = delete;

    // The UTF-8 for everything complete so far; a lead byte waits for its trail.
    std::string feed(uint8_t byte);
    std::string feed(std::string_view bytes);
    // At the end of the text: a lead byte still waiting, marked.
    std::string finish();

private:
    std::string convert(const char* bytes, size_t count);
    void* cd_;
    const char* replacement_;
    int lead_ = -1;
};

class Utf8ToSjis {
public:
    Utf8ToSjis();
    ~Utf8ToSjis();
    Utf8ToSjis(const Utf8ToSjis&) = delete;
    Utf8ToSjis& operator=(const Utf8ToSjis&) = delete;

    // The Shift-JIS bytes of each complete character; characters Shift-JIS
    // has not are dropped.
    std::string feed(uint8_t byte);

private:
    void* cd_;
    std::string pending_;
    size_t expected_ = 0;
};

// Whole texts (tests, messages on the host's own error path).
std::string sjis_to_utf8(std::string_view sjis);
std::string utf8_to_sjis(std::string_view utf8);

}  // namespace host

// What the program writes and shows, for the tests that run it whole: its
// messages as the Shift-JIS bytes it writes, and the countdown's colours as
// 4-bit levels R, G, B (ProgramTest::hardware_colour).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// 講演者のための残り時間タイマー VELMOX for PC-9801  Version 1.00 (C) VELMOX
inline const std::string kBanner =
    "\x8Du\x89\x89\x8E\xD2\x82\xCC\x82\xBD\x82\xDF\x82\xCC\x8E" "c\x82\xE8\x8E\x9E\x8A\xD4\x83^\x83" "C\x83}\x81["
    " VELMOX for PC-9801  Version 1.00 (C) VELMOX\r\n";
inline const std::string kUsage =
    "usage: velmox [-?] [-n] [-s] [mm][:ssss]\r\noption: -n Note mode\r\n        -s Silent mode\r\n";
// オプションまたは時間指定にエラー
inline const std::string kOptionErrorStart =
    "\x83I\x83v\x83V\x83\x87\x83\x93\x82\xDC\x82\xBD\x82\xCD\x8E\x9E\x8A\xD4\x8Ew\x92\xE8\x82\xC9\x83G\x83\x89\x81[";
// フォントファイル VELMOX.BFT
inline const std::string kFontMissingStart = "\x83t\x83H\x83\x93\x83g\x83t\x83@\x83" "C\x83\x8B VELMOX.BFT";
// どれだけ計測しますか？
inline const std::string kPromptStart = "\x82\xC7\x82\xEA\x82\xBE\x82\xAF\x8Cv\x91\xAA";

inline const std::vector<int> kBlue = {0, 0, 15}, kRed = {15, 0, 0}, kWhite = {15, 15, 15}, kBlack = {0, 0, 0};

// How many times `needle` stands in `haystack`, overlapping places included.
inline size_t count_of(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

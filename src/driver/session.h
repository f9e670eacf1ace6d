// The timing session loop and the options it runs under.
#pragma once

#include <stdint.h>

// The options, set only by the option loop.
extern uint16_t note_mode;
extern uint16_t sound_enabled;
extern uint16_t time_on_command_line;

// The duration answer in buffered-input layout: capacity, count, six characters.
constexpr uint8_t kAnswerCapacity = 6;
constexpr uint16_t kAnswerBytes = 2 + kAnswerCapacity;
extern uint8_t answer[kAnswerBytes];

// Only the bytes 30h-39h are digits (Shift-JIS bytes never are).
constexpr bool is_digit(uint8_t c) { return c >= 0x30 && c <= 0x39; }

// The whole seconds a duration answer stands for (no upper limit applied).
uint32_t answer_duration(const uint8_t* record);
// Copies a command-line time argument into `answer`.
void answer_take_argument(const char* text);

// Asks and counts until an empty answer, or runs the one command-line session.
void session_loop();

// The calendar clock in whole seconds since 1980; from January 2048 on the
// reading wraps to negative values, and only differences of readings count.
int32_t calendar_now();

void driver_reset();
void session_reset();

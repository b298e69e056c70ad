// The one key vocabulary of the helper: the key names a request may use, the code each
// names, and for every code the Linux input event code and keysyms of that key on a US
// keyboard, for the backends. Compile-time constants, read from any thread.
#pragma once

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "computer/platform/backend.h"

namespace computer::platform {

// A key by its code (the home platform's virtual key code of the US ANSI keyboard),
// its Linux input event code, and its keysyms without and with Shift (equal when Shift
// changes nothing).
struct Key {
  uint16_t code;
  uint16_t evdev;
  uint32_t keysym;
  uint32_t shifted;
};

// Every key a request can name, each once.
inline constexpr std::array<Key, 73> KEYS{{
    {36, KEY_ENTER, XKB_KEY_Return, XKB_KEY_Return},
    {48, KEY_TAB, XKB_KEY_Tab, XKB_KEY_Tab},
    {49, KEY_SPACE, XKB_KEY_space, XKB_KEY_space},
    {51, KEY_BACKSPACE, XKB_KEY_BackSpace, XKB_KEY_BackSpace},
    {53, KEY_ESC, XKB_KEY_Escape, XKB_KEY_Escape},
    {117, KEY_DELETE, XKB_KEY_Delete, XKB_KEY_Delete},
    {123, KEY_LEFT, XKB_KEY_Left, XKB_KEY_Left},
    {124, KEY_RIGHT, XKB_KEY_Right, XKB_KEY_Right},
    {125, KEY_DOWN, XKB_KEY_Down, XKB_KEY_Down},
    {126, KEY_UP, XKB_KEY_Up, XKB_KEY_Up},
    {115, KEY_HOME, XKB_KEY_Home, XKB_KEY_Home},
    {119, KEY_END, XKB_KEY_End, XKB_KEY_End},
    {116, KEY_PAGEUP, XKB_KEY_Prior, XKB_KEY_Prior},
    {121, KEY_PAGEDOWN, XKB_KEY_Next, XKB_KEY_Next},
    {122, KEY_F1, XKB_KEY_F1, XKB_KEY_F1},
    {120, KEY_F2, XKB_KEY_F2, XKB_KEY_F2},
    {99, KEY_F3, XKB_KEY_F3, XKB_KEY_F3},
    {118, KEY_F4, XKB_KEY_F4, XKB_KEY_F4},
    {96, KEY_F5, XKB_KEY_F5, XKB_KEY_F5},
    {97, KEY_F6, XKB_KEY_F6, XKB_KEY_F6},
    {98, KEY_F7, XKB_KEY_F7, XKB_KEY_F7},
    {100, KEY_F8, XKB_KEY_F8, XKB_KEY_F8},
    {101, KEY_F9, XKB_KEY_F9, XKB_KEY_F9},
    {109, KEY_F10, XKB_KEY_F10, XKB_KEY_F10},
    {103, KEY_F11, XKB_KEY_F11, XKB_KEY_F11},
    {111, KEY_F12, XKB_KEY_F12, XKB_KEY_F12},
    {0, KEY_A, XKB_KEY_a, XKB_KEY_A},
    {11, KEY_B, XKB_KEY_b, XKB_KEY_B},
    {8, KEY_C, XKB_KEY_c, XKB_KEY_C},
    {2, KEY_D, XKB_KEY_d, XKB_KEY_D},
    {14, KEY_E, XKB_KEY_e, XKB_KEY_E},
    {3, KEY_F, XKB_KEY_f, XKB_KEY_F},
    {5, KEY_G, XKB_KEY_g, XKB_KEY_G},
    {4, KEY_H, XKB_KEY_h, XKB_KEY_H},
    {34, KEY_I, XKB_KEY_i, XKB_KEY_I},
    {38, KEY_J, XKB_KEY_j, XKB_KEY_J},
    {40, KEY_K, XKB_KEY_k, XKB_KEY_K},
    {37, KEY_L, XKB_KEY_l, XKB_KEY_L},
    {46, KEY_M, XKB_KEY_m, XKB_KEY_M},
    {45, KEY_N, XKB_KEY_n, XKB_KEY_N},
    {31, KEY_O, XKB_KEY_o, XKB_KEY_O},
    {35, KEY_P, XKB_KEY_p, XKB_KEY_P},
    {12, KEY_Q, XKB_KEY_q, XKB_KEY_Q},
    {15, KEY_R, XKB_KEY_r, XKB_KEY_R},
    {1, KEY_S, XKB_KEY_s, XKB_KEY_S},
    {17, KEY_T, XKB_KEY_t, XKB_KEY_T},
    {32, KEY_U, XKB_KEY_u, XKB_KEY_U},
    {9, KEY_V, XKB_KEY_v, XKB_KEY_V},
    {13, KEY_W, XKB_KEY_w, XKB_KEY_W},
    {7, KEY_X, XKB_KEY_x, XKB_KEY_X},
    {16, KEY_Y, XKB_KEY_y, XKB_KEY_Y},
    {6, KEY_Z, XKB_KEY_z, XKB_KEY_Z},
    {29, KEY_0, XKB_KEY_0, XKB_KEY_parenright},
    {18, KEY_1, XKB_KEY_1, XKB_KEY_exclam},
    {19, KEY_2, XKB_KEY_2, XKB_KEY_at},
    {20, KEY_3, XKB_KEY_3, XKB_KEY_numbersign},
    {21, KEY_4, XKB_KEY_4, XKB_KEY_dollar},
    {23, KEY_5, XKB_KEY_5, XKB_KEY_percent},
    {22, KEY_6, XKB_KEY_6, XKB_KEY_asciicircum},
    {26, KEY_7, XKB_KEY_7, XKB_KEY_ampersand},
    {28, KEY_8, XKB_KEY_8, XKB_KEY_asterisk},
    {25, KEY_9, XKB_KEY_9, XKB_KEY_parenleft},
    {43, KEY_COMMA, XKB_KEY_comma, XKB_KEY_less},
    {47, KEY_DOT, XKB_KEY_period, XKB_KEY_greater},
    {44, KEY_SLASH, XKB_KEY_slash, XKB_KEY_question},
    {41, KEY_SEMICOLON, XKB_KEY_semicolon, XKB_KEY_colon},
    {39, KEY_APOSTROPHE, XKB_KEY_apostrophe, XKB_KEY_quotedbl},
    {27, KEY_MINUS, XKB_KEY_minus, XKB_KEY_underscore},
    {24, KEY_EQUAL, XKB_KEY_equal, XKB_KEY_plus},
    {33, KEY_LEFTBRACE, XKB_KEY_bracketleft, XKB_KEY_braceleft},
    {30, KEY_RIGHTBRACE, XKB_KEY_bracketright, XKB_KEY_braceright},
    {42, KEY_BACKSLASH, XKB_KEY_backslash, XKB_KEY_bar},
    {50, KEY_GRAVE, XKB_KEY_grave, XKB_KEY_asciitilde},
}};

// The key of a code; none for codes outside the table.
constexpr std::optional<Key> keyByCode(uint16_t code) {
  for (const Key& k : KEYS)
    if (k.code == code) return k;
  return std::nullopt;
}

// A modifier key a chord holds: the flag that asks for it, and the left-hand key.
struct ModifierKey {
  uint64_t flag;
  uint16_t evdev;
  uint32_t keysym;
};

// Command, control, alternate, shift, in the order a chord presses them (released in
// reverse). The fn flag has no key of its own and adds nothing.
inline constexpr std::array<ModifierKey, 4> MODIFIER_KEYS{{
    {KEY_FLAG_COMMAND, KEY_LEFTMETA, XKB_KEY_Super_L},
    {KEY_FLAG_CONTROL, KEY_LEFTCTRL, XKB_KEY_Control_L},
    {KEY_FLAG_ALTERNATE, KEY_LEFTALT, XKB_KEY_Alt_L},
    {KEY_FLAG_SHIFT, KEY_LEFTSHIFT, XKB_KEY_Shift_L},
}};

// A request's name for a key and the code it names.
struct KeyName {
  std::string_view name;
  uint16_t code;
};

// Non-character keys by lower-case name (29 entries).
inline constexpr std::array<KeyName, 29> KEYCODES{{
    {"return", 36},   {"enter", 36},   {"tab", 48},       {"space", 49},
    {"delete", 51},   {"backspace", 51}, {"escape", 53},  {"esc", 53},
    {"forwarddelete", 117}, {"left", 123}, {"right", 124}, {"down", 125},
    {"up", 126},      {"home", 115},   {"end", 119},      {"pageup", 116},
    {"pagedown", 121}, {"f1", 122},    {"f2", 120},       {"f3", 99},
    {"f4", 118},      {"f5", 96},      {"f6", 97},        {"f7", 98},
    {"f8", 100},      {"f9", 101},     {"f10", 109},      {"f11", 103},
    {"f12", 111},
}};

// One lower-case character: letters, digits and eleven punctuation keys (47 entries).
inline constexpr std::array<KeyName, 47> CHORD_KEYCODES{{
    {"a", 0},  {"b", 11}, {"c", 8},  {"d", 2},  {"e", 14}, {"f", 3},  {"g", 5},
    {"h", 4},  {"i", 34}, {"j", 38}, {"k", 40}, {"l", 37}, {"m", 46}, {"n", 45},
    {"o", 31}, {"p", 35}, {"q", 12}, {"r", 15}, {"s", 1},  {"t", 17}, {"u", 32},
    {"v", 9},  {"w", 13}, {"x", 7},  {"y", 16}, {"z", 6},
    {"0", 29}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23}, {"6", 22},
    {"7", 26}, {"8", 28}, {"9", 25},
    {",", 43}, {".", 47}, {"/", 44}, {";", 41}, {"'", 39}, {"-", 27}, {"=", 24},
    {"[", 33}, {"]", 30}, {"\\", 42}, {"`", 50},
}};

// The code of `name` in `table`, exact comparison.
template <size_t N>
constexpr std::optional<uint16_t> lookupKey(const std::array<KeyName, N>& table,
                                            std::string_view name) {
  for (const KeyName& k : table)
    if (k.name == name) return k.code;
  return std::nullopt;
}

}  // namespace computer::platform

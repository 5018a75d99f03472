#include "window/host/keys/key_table.h"

namespace {

struct KeyTableRow {
    int index;
    KeyRecord record;
};

// The printable characters, each on the key that bears it on a US keyboard.
// Ctrl gives the control character of the letters and of a few punctuation
// keys, and (0, 3) for the 2/@ key; Alt gives (0, 0x78-0x83) along the digit
// row and (0, scan code) elsewhere; Alt with the space bar gives nothing.
// clang-format off
//   character  scan  plain  shift  ctrl  alt
constexpr KeyTableRow printableRows[] = {
    {' ', {0x39, ' ', ' ', 32, 0}},
    {'!', {0x02, '!', '!', 0, 0x7800}},
    {'"', {0x28, '"', '"', 0, 0x2800}},
    {'#', {0x04, '#', '#', 0, 0x7A00}},
    {'$', {0x05, '$', '$', 0, 0x7B00}},
    {'%', {0x06, '%', '%', 0, 0x7C00}},
    {'&', {0x08, '&', '&', 0, 0x7E00}},
    {'\'', {0x28, '\'', '\'', 0, 0x2800}},
    {'(', {0x0A, '(', '(', 0, 0x8000}},
    {')', {0x0B, ')', ')', 0, 0x8100}},
    {'*', {0x09, '*', '*', 0, 0x7F00}},
    {'+', {0x0D, '+', '+', 0, 0x8300}},
    {',', {0x33, ',', ',', 0, 0x3300}},
    {'-', {0x0C, '-', '-', 31, 0x8200}},
    {'.', {0x34, '.', '.', 0, 0x3400}},
    {'/', {0x35, '/', '/', 0, 0x3500}},
    {'0', {0x0B, '0', '0', 0, 0x8100}},
    {'1', {0x02, '1', '1', 0, 0x7800}},
    {'2', {0x03, '2', '2', 0x0300, 0x7900}},
    {'3', {0x04, '3', '3', 0, 0x7A00}},
    {'4', {0x05, '4', '4', 0, 0x7B00}},
    {'5', {0x06, '5', '5', 0, 0x7C00}},
    {'6', {0x07, '6', '6', 30, 0x7D00}},
    {'7', {0x08, '7', '7', 0, 0x7E00}},
    {'8', {0x09, '8', '8', 0, 0x7F00}},
    {'9', {0x0A, '9', '9', 0, 0x8000}},
    {':', {0x27, ':', ':', 0, 0x2700}},
    {';', {0x27, ';', ';', 0, 0x2700}},
    {'<', {0x33, '<', '<', 0, 0x3300}},
    {'=', {0x0D, '=', '=', 0, 0x8300}},
    {'>', {0x34, '>', '>', 0, 0x3400}},
    {'?', {0x35, '?', '?', 0, 0x3500}},
    {'@', {0x03, '@', '@', 0x0300, 0x7900}},
    {'A', {0x1E, 'A', 'A', 1, 0x1E00}},
    {'B', {0x30, 'B', 'B', 2, 0x3000}},
    {'C', {0x2E, 'C', 'C', 3, 0x2E00}},
    {'D', {0x20, 'D', 'D', 4, 0x2000}},
    {'E', {0x12, 'E', 'E', 5, 0x1200}},
    {'F', {0x21, 'F', 'F', 6, 0x2100}},
    {'G', {0x22, 'G', 'G', 7, 0x2200}},
    {'H', {0x23, 'H', 'H', 8, 0x2300}},
    {'I', {0x17, 'I', 'I', 9, 0x1700}},
    {'J', {0x24, 'J', 'J', 10, 0x2400}},
    {'K', {0x25, 'K', 'K', 11, 0x2500}},
    {'L', {0x26, 'L', 'L', 12, 0x2600}},
    {'M', {0x32, 'M', 'M', 13, 0x3200}},
    {'N', {0x31, 'N', 'N', 14, 0x3100}},
    {'O', {0x18, 'O', 'O', 15, 0x1800}},
    {'P', {0x19, 'P', 'P', 16, 0x1900}},
    {'Q', {0x10, 'Q', 'Q', 17, 0x1000}},
    {'R', {0x13, 'R', 'R', 18, 0x1300}},
    {'S', {0x1F, 'S', 'S', 19, 0x1F00}},
    {'T', {0x14, 'T', 'T', 20, 0x1400}},
    {'U', {0x16, 'U', 'U', 21, 0x1600}},
    {'V', {0x2F, 'V', 'V', 22, 0x2F00}},
    {'W', {0x11, 'W', 'W', 23, 0x1100}},
    {'X', {0x2D, 'X', 'X', 24, 0x2D00}},
    {'Y', {0x15, 'Y', 'Y', 25, 0x1500}},
    {'Z', {0x2C, 'Z', 'Z', 26, 0x2C00}},
    {'[', {0x1A, '[', '[', 27, 0x1A00}},
    {'\\', {0x2B, '\\', '\\', 28, 0x2B00}},
    {']', {0x1B, ']', ']', 29, 0x1B00}},
    {'^', {0x07, '^', '^', 30, 0x7D00}},
    {'_', {0x0C, '_', '_', 31, 0x8200}},
    {'`', {0x29, '`', '`', 0, 0x2900}},
    {'a', {0x1E, 'a', 'a', 1, 0x1E00}},
    {'b', {0x30, 'b', 'b', 2, 0x3000}},
    {'c', {0x2E, 'c', 'c', 3, 0x2E00}},
    {'d', {0x20, 'd', 'd', 4, 0x2000}},
    {'e', {0x12, 'e', 'e', 5, 0x1200}},
    {'f', {0x21, 'f', 'f', 6, 0x2100}},
    {'g', {0x22, 'g', 'g', 7, 0x2200}},
    {'h', {0x23, 'h', 'h', 8, 0x2300}},
    {'i', {0x17, 'i', 'i', 9, 0x1700}},
    {'j', {0x24, 'j', 'j', 10, 0x2400}},
    {'k', {0x25, 'k', 'k', 11, 0x2500}},
    {'l', {0x26, 'l', 'l', 12, 0x2600}},
    {'m', {0x32, 'm', 'm', 13, 0x3200}},
    {'n', {0x31, 'n', 'n', 14, 0x3100}},
    {'o', {0x18, 'o', 'o', 15, 0x1800}},
    {'p', {0x19, 'p', 'p', 16, 0x1900}},
    {'q', {0x10, 'q', 'q', 17, 0x1000}},
    {'r', {0x13, 'r', 'r', 18, 0x1300}},
    {'s', {0x1F, 's', 's', 19, 0x1F00}},
    {'t', {0x14, 't', 't', 20, 0x1400}},
    {'u', {0x16, 'u', 'u', 21, 0x1600}},
    {'v', {0x2F, 'v', 'v', 22, 0x2F00}},
    {'w', {0x11, 'w', 'w', 23, 0x1100}},
    {'x', {0x2D, 'x', 'x', 24, 0x2D00}},
    {'y', {0x15, 'y', 'y', 25, 0x1500}},
    {'z', {0x2C, 'z', 'z', 26, 0x2C00}},
    {'{', {0x1A, '{', '{', 27, 0x1A00}},
    {'|', {0x2B, '|', '|', 28, 0x2B00}},
    {'}', {0x1B, '}', '}', 29, 0x1B00}},
    {'~', {0x29, '~', '~', 0, 0x2900}},
};

// Characters with a key of their own.
constexpr KeyTableRow controlRows[] = {
    {8, {0x0E, 8, 8, 127, 0x0E00}},   // Backspace
    {9, {0x0F, 9, 0x0F00, 0x9400, 0}}, // Tab: Shift+Tab is the back-tab key
    {13, {0x1C, 13, 13, 10, 0}},      // Enter
    {27, {0x01, 27, 27, 27, 0}},      // Esc
};

// The extended keys; Shift with F11 and F12 gives the plain codes.
//   record      scan  plain   shift   ctrl    alt
constexpr KeyTableRow extendedRows[] = {
    {256 + 0x3B, {0x3B, 0x3B00, 0x5400, 0x5E00, 0x6800}}, // F1
    {256 + 0x3C, {0x3C, 0x3C00, 0x5500, 0x5F00, 0x6900}}, // F2
    {256 + 0x3D, {0x3D, 0x3D00, 0x5600, 0x6000, 0x6A00}}, // F3
    {256 + 0x3E, {0x3E, 0x3E00, 0x5700, 0x6100, 0x6B00}}, // F4
    {256 + 0x3F, {0x3F, 0x3F00, 0x5800, 0x6200, 0x6C00}}, // F5
    {256 + 0x40, {0x40, 0x4000, 0x5900, 0x6300, 0x6D00}}, // F6
    {256 + 0x41, {0x41, 0x4100, 0x5A00, 0x6400, 0x6E00}}, // F7
    {256 + 0x42, {0x42, 0x4200, 0x5B00, 0x6500, 0x6F00}}, // F8
    {256 + 0x43, {0x43, 0x4300, 0x5C00, 0x6600, 0x7000}}, // F9
    {256 + 0x44, {0x44, 0x4400, 0x5D00, 0x6700, 0x7100}}, // F10
    {256 + 0x85, {0x85, 0x8500, 0x8500, 0x8900, 0x8B00}}, // F11
    {256 + 0x86, {0x86, 0x8600, 0x8600, 0x8A00, 0x8C00}}, // F12
    {256 + 0x47, {0x47, 0x4700, 0x4700, 0x7700, 0x9700}}, // Home
    {256 + 0x48, {0x48, 0x4800, 0x4800, 0x8D00, 0x9800}}, // Up
    {256 + 0x49, {0x49, 0x4900, 0x4900, 0x8400, 0x9900}}, // Page Up
    {256 + 0x4B, {0x4B, 0x4B00, 0x4B00, 0x7300, 0x9B00}}, // Left
    {256 + 0x4D, {0x4D, 0x4D00, 0x4D00, 0x7400, 0x9D00}}, // Right
    {256 + 0x4F, {0x4F, 0x4F00, 0x4F00, 0x7500, 0x9F00}}, // End
    {256 + 0x50, {0x50, 0x5000, 0x5000, 0x9100, 0xA000}}, // Down
    {256 + 0x51, {0x51, 0x5100, 0x5100, 0x7600, 0xA100}}, // Page Down
    {256 + 0x52, {0x52, 0x5200, 0x5200, 0x9200, 0xA200}}, // Insert
    {256 + 0x53, {0x53, 0x5300, 0x5300, 0x9300, 0xA300}}, // Delete
};
// clang-format on

// Every record not listed stays empty: a character with scan code 0 passes
// through as (c, 0), an extended key with plain value 0 as (0, s).
constexpr KeyTable buildKeyTable() {
    KeyTable table{};
    for (const auto& row : printableRows) {
        table[row.index] = row.record;
    }
    for (const auto& row : controlRows) {
        table[row.index] = row.record;
    }
    for (const auto& row : extendedRows) {
        table[row.index] = row.record;
    }
    return table;
}

} // namespace

// Built while compiling, so it is complete before any thread starts.
constinit const KeyTable keyTable = buildKeyTable();

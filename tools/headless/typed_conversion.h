// The window's whole conversion run with no window: the conversion on a
// thread of its own, replies typed into the key queue as the keyboard would
// put them, the screen read back as rows, and the host's exit sequence at
// the end. What tools and tests use to drive the program as a user does.
#pragma once

#include "headless/program_state.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

class TypedConversion : public ProgramState {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds defaultTimeout{20};

    TypedConversion(ErrorDialog& dialog, FileSystem& files);
    ~TypedConversion();

    // Starts the conversion on its own thread.
    void start();

    // Puts one key into the queue as the keyboard would, waiting while the
    // queue is full. Extended keys are (0, scan code).
    void pressKey(std::uint8_t character, std::uint8_t scanCode = 0);
    // Each byte as one key press.
    void type(std::string_view bytes);
    // A reply: the bytes and Enter.
    void typeLine(std::string_view bytes);

    // Waits until the condition holds; false on time-out.
    bool waitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = defaultTimeout);
    // Row 25 shows the end prompt.
    bool waitForEndPrompt(std::chrono::milliseconds timeout = defaultTimeout);
    // The program thread has reported itself stopped.
    bool waitForStop(std::chrono::milliseconds timeout = defaultTimeout);

    // A typical run to its end: the two replies, the end prompt, a key.
    // True when the run reached the end prompt and stopped.
    bool convert(std::string_view inputName, std::string_view outputName,
                 std::chrono::milliseconds timeout = defaultTimeout);

    // Presses a key at the end prompt until the program has taken one.
    bool endPromptAnswered();

    // Runs the host's exit sequence and joins the program thread.
    void finish();

private:
    std::thread program_;
    bool finished_ = false;
};

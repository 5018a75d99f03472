/*
 * Runs the conversion on a second thread while the caller's thread types keys and watches the
 * screen. The two sides meet in the inherited key queue, screen and flags, and the waits here poll
 * every 2 ms until a deadline. A run goes from start through the replies and the end prompt to
 * finish, which the destructor also calls.
 */
#include "headless/typed_conversion.h"

#include "window/conversion/conversion_driver.h"
#include "window/conversion/program_end.h"

TypedConversion::TypedConversion(ErrorDialog& dialog, FileSystem& files)
    : ProgramState(dialog, files) {}

TypedConversion::~TypedConversion() {
    finish();
}

void TypedConversion::start() {
    // The stop exception has to be caught inside the thread function, since an exception that
    // leaves it would end the whole process.
    program_ = std::thread([this] {
        try {
            runConversion(context);
        } catch (const ProgramThreadStop&) {
        }
    });
}

void TypedConversion::pressKey(std::uint8_t character, std::uint8_t scanCode) {
    const auto deadline = Clock::now() + defaultTimeout;
    // When the queue stays full for 20 seconds the key is dropped, and the caller is not told.
    while (!keys.append(character, scanCode)) {
        if (Clock::now() > deadline) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void TypedConversion::type(std::string_view bytes) {
    for (char byte : bytes) {
        pressKey(static_cast<std::uint8_t>(byte));
    }
}

void TypedConversion::typeLine(std::string_view bytes) {
    type(bytes);
    pressKey(13, 0x1C);
}

bool TypedConversion::waitUntil(const std::function<bool()>& condition,
                                std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool TypedConversion::waitForEndPrompt(std::chrono::milliseconds timeout) {
    return waitUntil([this] { return row(25).rfind(endPromptText, 0) == 0; }, timeout);
}

bool TypedConversion::waitForStop(std::chrono::milliseconds timeout) {
    return waitUntil([this] { return flags.programStopped.load(std::memory_order_acquire); },
                     timeout);
}

bool TypedConversion::convert(std::string_view inputName, std::string_view outputName,
                              std::chrono::milliseconds timeout) {
    start();
    typeLine(inputName);
    typeLine(outputName);
    if (!waitForEndPrompt(timeout)) {
        return false;
    }
    return endPromptAnswered();
}

bool TypedConversion::endPromptAnswered() {
    // Keys that arrive before the prompt has emptied the queue are thrown
    // away with the type-ahead, so press until the program takes one.
    const auto deadline = Clock::now() + defaultTimeout;
    while (Clock::now() < deadline) {
        // Equal head and tail mean an empty queue, so a new key goes in only once the last one is
        // gone.
        waitUntil([this] { return keys.head() == keys.tail(); });
        pressKey('x', 0x2D);
        if (waitForStop(std::chrono::milliseconds(250))) {
            return true;
        }
    }
    return false;
}

void TypedConversion::finish() {
    // Makes a second call harmless, such as the destructor's after an explicit finish.
    if (finished_) {
        return;
    }
    finished_ = true;
    if (program_.joinable()) {
        // The exit sequence comes before the join, which would otherwise block for as long as the
        // conversion kept running.
        exitSequence(context);
        program_.join();
    }
}

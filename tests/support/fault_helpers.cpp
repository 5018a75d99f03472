/*
 * Runs conversions without a screen, records what they showed, and carries such records out of a
 * child process. convertRecorded makes a RunRecord, encodeRecord turns it into one string,
 * runInChild brings a string from the child to the parent, and decodeRecord rebuilds the record
 * there. Encoder and decoder must agree on the order of fields: the end flag, the number of boxes,
 * caption and text of each box, then rows up to the end.
 */
#include "support/fault_helpers.h"

#include "window/files/buffered_file_system.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace {

// Small enough that a file of a few hundred bytes is handed over at many of
// its writes, not only when the file is closed.
constexpr std::size_t smallBufferBytes = 8;

// A field is its length in decimal, a colon and its bytes: boxes may hold
// line feeds, and rows any byte.
void putField(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

// Takes one field off the front: "3:abc1:x" gives "abc" and leaves "1:x". Without a colon the rest
// is dropped, so the loops in decodeRecord come to an end. A length beyond the input is cut to
// what is there.
std::string takeField(std::string_view& in) {
    const std::size_t colon = in.find(':');
    if (colon == std::string_view::npos) {
        in = {};
        return {};
    }
    const std::size_t length = std::stoul(std::string(in.substr(0, colon)));
    std::string field(in.substr(colon + 1, length));
    in.remove_prefix(std::min(in.size(), colon + 1 + length));
    return field;
}

// Nobody types or reads the screen in these runs: the waits for keys and for
// the stop need not sleep their 10, 16 and 100 ms.
void yieldOnly(int) {
    std::this_thread::yield();
}

void writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        // A pipe may take only part of the bytes; the loop goes on with the rest, and tries again
        // after a signal.
        const ssize_t put = ::write(descriptor, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

} // namespace

FileSystem& fileSystemOf(Channels channels) {
    switch (channels) {
    case Channels::direct:
        return unbufferedPosixFileSystem();
    case Channels::buffered:
        return posixFileSystem();
    case Channels::smallBuffer: {
        // Static, because the caller gets a reference that must outlive this call.
        static BufferedFileSystem system(unbufferedPosixFileSystem(), smallBufferBytes);
        return system;
    }
    }
    return posixFileSystem();
}

std::string channelsName(Channels channels) {
    switch (channels) {
    case Channels::direct:
        return "direct";
    case Channels::buffered:
        return "buffered";
    case Channels::smallBuffer:
        return "smallBuffer";
    }
    return "unknown";
}

StepNumber stepOf(const ScriptedDialog::Shown& box) {
    constexpr std::string_view prefix = "Line:";
    // The number counts only when the text starts with the prefix: "Line:12" gives 12, a box with
    // other text 0.
    if (box.text.rfind(prefix, 0) != 0) {
        return 0;
    }
    return static_cast<StepNumber>(std::strtoul(box.text.c_str() + prefix.size(), nullptr, 10));
}

RunRecord convertRecorded(FileSystem& fileSystem, std::string_view inputName,
                          std::string_view outputName, std::chrono::milliseconds timeout) {
    RunRecord record;
    HeadlessRun run(fileSystem);
    // Set before convert, which would otherwise run with the real waits.
    run.console.sleepMs = yieldOnly;
    run.errors.sleepMs = yieldOnly;
    record.reachedEnd = run.convert(inputName, outputName, timeout);
    record.rows = run.rows();
    run.finish();
    // Read after finish(), so a box shown while finishing is in the record too.
    record.boxes = run.dialog.shown();
    return record;
}

std::string encodeRecord(const RunRecord& record) {
    std::string out;
    putField(out, record.reachedEnd ? "1" : "0");
    putField(out, std::to_string(record.boxes.size()));
    for (const auto& box : record.boxes) {
        putField(out, box.caption);
        putField(out, box.text);
    }
    for (const std::string& row : record.rows) {
        putField(out, row);
    }
    return out;
}

RunRecord decodeRecord(std::string_view bytes) {
    RunRecord record;
    record.reachedEnd = takeField(bytes) == "1";
    const std::string count = takeField(bytes);
    // An empty input gives no boxes, where stoul would throw.
    const std::size_t boxes = count.empty() ? 0 : std::stoul(count);
    for (std::size_t i = 0; i < boxes && !bytes.empty(); ++i) {
        ScriptedDialog::Shown box;
        box.caption = takeField(bytes);
        box.text = takeField(bytes);
        record.boxes.push_back(std::move(box));
    }
    while (!bytes.empty()) {
        record.rows.push_back(takeField(bytes));
    }
    return record;
}

// Lets body end or crash its process without taking the tests along. A pipe or fork that fails
// gives a default ChildOutcome.
ChildOutcome runInChild(const std::function<std::string()>& body) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return {};
    }
    if (child == 0) {
        ::close(ends[0]);
        // The report is sent only after body returns. A body that leaves by _Exit(7) gives exit
        // code 7 and an empty report.
        writeAll(ends[1], body());
        ::close(ends[1]);
        // Nothing of the test framework's own may run again in the child.
        std::_Exit(0);
    }

    ::close(ends[1]);
    ChildOutcome outcome;
    char chunk[4096];
    // Drained before waitpid: a child with more to say than the pipe holds would block in its
    // write and never exit. The end comes only because the parent has closed its own write end.
    for (;;) {
        const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        outcome.report.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and is told as -1.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

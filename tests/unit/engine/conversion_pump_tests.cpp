// The pump with its input read ahead on a second thread: whatever ends the
// conversion, it ends exactly as it does on one thread (the same failure,
// from the same side, after the same bytes read and written, none past the
// last good block), and a stop reaches a reading thread that waits for
// room in its ring.
#include "engine/pump/block_writer.h"
#include "engine/pump/conversion_pump.h"
#include "engine/pump/descriptor_calls.h"
#include "engine/pump/pump_fault.h"
#include "engine/system/read_ahead.h"

#include "stream/stream_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A float mesh in big-endian order, records cut across every block.
std::string meshOf(std::uint64_t vertices) {
    return streamtest::plyFile("format binary_big_endian 1.0",
                               {{"vertex", vertices, {"float x", "float y", "float z"}}});
}

std::string flipped(const std::string& input) {
    return streamtest::streamConvert(input, StreamTarget::flip).output;
}

// A regular file in memory, open for reading and writing at its start.
class MemoryFile {
public:
    explicit MemoryFile(const std::string& bytes = {})
        : descriptor_(::memfd_create("pump-test", MFD_CLOEXEC)) {
        EXPECT_GE(descriptor_, 0);
        EXPECT_EQ(::write(descriptor_, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        ::lseek(descriptor_, 0, SEEK_SET);
    }
    ~MemoryFile() { ::close(descriptor_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int descriptor() const { return descriptor_; }
    std::int64_t position() const { return ::lseek(descriptor_, 0, SEEK_CUR); }
    std::string contents() const {
        std::string bytes(static_cast<std::size_t>(::lseek(descriptor_, 0, SEEK_END)), '\0');
        EXPECT_EQ(::pread(descriptor_, bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
        return bytes;
    }

private:
    int descriptor_;
};

// How a pump run ended, in words that compare.
struct Ending {
    std::string failure; // empty for success
    std::string output;
    PumpFigures figures;
};

template <typename Run> Ending endingOf(Run run) {
    Ending ending;
    try {
        run(ending.figures);
    } catch (const PumpFault& fault) {
        ending.failure = std::string("PumpFault ") + fault.what() + " errno " +
                         std::to_string(fault.error()) +
                         (fault.side() == PumpSide::input ? " input" : " output");
    } catch (const PumpStopped&) {
        ending.failure = "PumpStopped";
    } catch (const PlyContentError& error) {
        ending.failure = std::string("PlyContentError ") + error.what();
    }
    return ending;
}

bool pipesHold(std::size_t bytes) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    const int size = ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(bytes));
    ::close(ends[0]);
    ::close(ends[1]);
    return size >= static_cast<int>(bytes);
}

// The input arrives through a pipe holding `sent` bytes of it, whose write
// end stays open or not; the pump is told it reads a regular file larger
// than that, so that it reads ahead when it may. Its output goes to a pipe
// that is not read for a while: the reading thread reads all there is
// before the converting thread has written its first block.
Ending pumpThroughPipes(const std::string& input, std::size_t sent, bool writerStaysOpen,
                        bool secondThread) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_GE(::fcntl(in[1], F_SETPIPE_SZ, static_cast<int>(sent)), static_cast<int>(sent));
    EXPECT_EQ(::write(in[1], input.data(), sent), static_cast<ssize_t>(sent));
    if (!writerStaysOpen) {
        ::close(in[1]);
    }
    // Once the pipe is empty a read fails (EAGAIN) instead of waiting.
    ::fcntl(in[0], F_SETFL, O_NONBLOCK);
    std::string output;
    std::thread drain([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char piece[65536];
        for (ssize_t got; (got = ::read(out[0], piece, sizeof piece)) > 0;) {
            output.append(piece, static_cast<std::size_t>(got));
        }
    });
    Ending ending = endingOf([&](PumpFigures& figures) {
        PumpSettings settings;
        settings.totalBytes = std::int64_t{64} << 20;
        settings.writerThread = secondThread;
        pumpConversion(in[0], out[1], settings, figures);
    });
    ::close(out[1]);
    drain.join();
    ending.output = output;
    ::close(out[0]);
    ::close(in[0]);
    if (writerStaysOpen) {
        ::close(in[1]);
    }
    return ending;
}

TEST(ReadAhead, EveryEndingIsTheOneOfASingleThread) {
    // Less than a pipe may hold (1 MiB), more than a few blocks.
    const std::string input = meshOf(80000);
    ASSERT_LT(input.size(), std::size_t{1} << 20);
    if (!pipesHold(input.size())) {
        GTEST_SKIP() << "a pipe cannot hold the input";
    }
    const std::string expected = flipped(input);
    struct Case {
        const char* name;
        std::size_t sent;
        bool writerStaysOpen;
        const char* failure; // how the ending's failure starts
    };
    const Case cases[] = {
        {"whole", input.size(), false, ""},
        {"cut short", input.size() - 1000, false, "PlyContentError"},
        {"a read fails", input.size() - 1000, true, "PumpFault read"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Ending alone = pumpThroughPipes(input, test.sent, test.writerStaysOpen, false);
        const Ending ahead = pumpThroughPipes(input, test.sent, test.writerStaysOpen, true);
        EXPECT_EQ(ahead.failure.rfind(test.failure, 0), 0u) << ahead.failure;
        EXPECT_EQ(ahead.failure, alone.failure);
        EXPECT_EQ(ahead.figures.bytesRead, test.sent);
        EXPECT_EQ(alone.figures.bytesRead, test.sent);
        EXPECT_EQ(ahead.figures.bytesWritten, alone.figures.bytesWritten);
        EXPECT_EQ(ahead.figures.bytesWritten, ahead.output.size());
        EXPECT_TRUE(ahead.output == alone.output) << "the outputs differ";
        EXPECT_TRUE(ahead.output == expected.substr(0, ahead.output.size()))
            << "not the conversion's start";
        if (*test.failure == '\0') {
            EXPECT_EQ(ahead.output.size(), expected.size());
        } else {
            // Whole blocks only: the converted bytes after the last of them
            // are never written.
            EXPECT_EQ(ahead.output.size() % pumpBlockBytes, 0u);
        }
    }
}

// The converting thread stops while the reading thread has filled its ring
// and waits for a block to be given back: the stop ends both, nothing more
// is read for the conversion, and what was written is the conversion's
// start.
TEST(ReadAhead, AStopReachesAReadingThreadThatWaitsForRoom) {
    if (onlyOneProcessor()) {
        GTEST_SKIP() << "one processor: no second thread";
    }
    const std::string input = meshOf(700000); // about 8 MiB
    MemoryFile from(input);
    MemoryFile to;
    std::atomic<bool> stop{false};
    std::uint64_t readWhenStopped = 0;
    bool readingThreadWaited = false;
    PumpSettings settings;
    settings.totalBytes = static_cast<std::int64_t>(input.size());
    settings.stop = &stop;
    settings.progress = [&](const PumpFigures& figures) {
        if (stop) {
            return;
        }
        readWhenStopped = figures.bytesRead;
        // The reading thread goes as far ahead as its ring allows and then
        // waits for room, its place still: every block but the one being
        // converted full, or, once it waits for half the ring to be free,
        // one block fewer.
        const auto waitsForRoom = [&](std::uint64_t position) {
            for (std::size_t ahead = ReadAhead::ringBlocks - ReadAhead::ringBlocks / 2;
                 ahead < ReadAhead::ringBlocks; ++ahead) {
                if (position == figures.bytesRead + ahead * pumpBlockBytes) {
                    return true;
                }
            }
            return false;
        };
        std::uint64_t before = 0;
        for (int wait = 0; wait < 2000 && !readingThreadWaited; ++wait) {
            const auto position = static_cast<std::uint64_t>(from.position());
            readingThreadWaited = position == before && waitsForRoom(position);
            before = position;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop = true;
    };
    const Ending ending = endingOf([&](PumpFigures& figures) {
        pumpConversion(from.descriptor(), to.descriptor(), settings, figures);
    });
    EXPECT_TRUE(readingThreadWaited) << "read to " << from.position();
    EXPECT_EQ(ending.failure, "PumpStopped");
    EXPECT_EQ(ending.figures.bytesRead, readWhenStopped);
    const std::string written = to.contents();
    EXPECT_EQ(ending.figures.bytesWritten, written.size());
    EXPECT_GT(written.size(), 0u);
    EXPECT_TRUE(written == flipped(input).substr(0, written.size()))
        << "not the conversion's start";
}

} // namespace

// Streams over pipes, read and written at offsets as the engine does: the
// bytes delivered and sent are the stream's own as long as every transfer
// stays within the bounded window, a transfer before it is refused with a
// message that says why, and a stop ends a wait for a silent pipe.

#include "files/command_line/stream_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr std::int64_t smallWindow = 64;

struct Pipe {
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            readEnd = ends[0];
            writeEnd = ends[1];
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (readEnd >= 0) {
            ::close(readEnd);
            readEnd = -1;
        }
    }
    void closeWrite() {
        if (writeEnd >= 0) {
            ::close(writeEnd);
            writeEnd = -1;
        }
    }
    int readEnd = -1;
    int writeEnd = -1;
};

std::string randomBytes(std::size_t count, std::mt19937& random) {
    std::string bytes(count, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

// Writes the bytes into the pipe in pieces of varying size, then closes it.
std::thread feeder(Pipe& pipe, std::string bytes) {
    return std::thread([&pipe, bytes = std::move(bytes)] {
        std::mt19937 random(7);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const std::size_t piece =
                std::min<std::size_t>(1 + random() % 3000, bytes.size() - done);
            const ssize_t put = ::write(pipe.writeEnd, bytes.data() + done, piece);
            if (put <= 0) {
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        pipe.closeWrite();
    });
}

// Reads the pipe to its end.
std::thread drainer(Pipe& pipe, std::string& into) {
    return std::thread([&pipe, &into] {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(pipe.readEnd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            into.append(buffer, static_cast<std::size_t>(got));
        }
    });
}

std::uint8_t* bytesOf(std::string& text) {
    return reinterpret_cast<std::uint8_t*>(text.data());
}
const std::uint8_t* bytesOf(const std::string& text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

TEST(InputStream, ForwardReadsOfAnySizeDeliverTheStreamsBytes) {
    std::mt19937 random(20240611);
    const std::string data = randomBytes(40000, random);
    Pipe pipe;
    std::thread feed = feeder(pipe, data);
    auto watch = std::make_shared<FileWatch>();
    auto stream = makeInputStream(pipe.readEnd, false, watch, smallWindow);
    EXPECT_FALSE(stream->identity().regularFile);

    std::int64_t offset = 0;
    while (offset < static_cast<std::int64_t>(data.size())) {
        // Mostly small reads one after the other, as the header is read; now
        // and then a skip, a read larger than the window, or bytes in memory.
        const auto kind = random() % 10;
        if (kind == 0) {
            offset += random() % 100;
        }
        if (kind == 1) {
            const MemoryRun held = stream->heldBytes(offset);
            if (held.length > 0) {
                ASSERT_LE(offset + held.length, static_cast<std::int64_t>(data.size()));
                ASSERT_EQ(std::string(reinterpret_cast<char*>(held.bytes),
                                      static_cast<std::size_t>(held.length)),
                          data.substr(static_cast<std::size_t>(offset),
                                      static_cast<std::size_t>(held.length)));
                offset += held.length;
                continue;
            }
        }
        const std::int64_t length = kind == 2 ? 500 + random() % 3000 : 1 + random() % 40;
        std::string got(static_cast<std::size_t>(length), '\0');
        const TransferResult result = stream->readAt(offset, bytesOf(got), length);
        ASSERT_EQ(result.fault, FileFault::none) << watch->text();
        const std::string expected =
            offset < static_cast<std::int64_t>(data.size())
                ? data.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length))
                : std::string();
        ASSERT_EQ(result.bytes, static_cast<std::int64_t>(expected.size())) << "at " << offset;
        ASSERT_EQ(got.substr(0, expected.size()), expected) << "at " << offset;
        offset += length;
    }
    std::uint8_t byte = 0;
    EXPECT_EQ(stream->readAt(offset, &byte, 1).bytes, 0);
    EXPECT_FALSE(watch->failed());
    feed.join();
}

TEST(InputStream, AReadBeforeTheWindowIsRefusedAndSaysWhy) {
    Pipe pipe;
    std::thread feed = feeder(pipe, std::string(1000, 'a'));
    auto watch = std::make_shared<FileWatch>();
    auto stream = makeInputStream(pipe.readEnd, false, watch, smallWindow);
    std::string block(10, '\0');
    ASSERT_EQ(stream->readAt(0, bytesOf(block), 10).bytes, 10);
    ASSERT_EQ(stream->readAt(500, bytesOf(block), 10).bytes, 10);

    const TransferResult back = stream->readAt(5, bytesOf(block), 1);
    EXPECT_EQ(back.fault, FileFault::positionRefused);
    EXPECT_EQ(back.bytes, 0);
    EXPECT_NE(watch->text().find("byte 5"), std::string::npos) << watch->text();
    // The stream goes on from where it was.
    EXPECT_EQ(stream->readAt(990, bytesOf(block), 20).bytes, 10);
    feed.join();
}

volatile std::sig_atomic_t stopFlag = 0;
extern "C" void noteStop(int) {
    stopFlag = 1;
}

TEST(InputStream, AStopEndsTheWaitForASilentWriter) {
    Pipe pipe; // the write end stays open and silent
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    stopFlag = 0;
    auto watch = std::make_shared<FileWatch>();
    watch->stopRequested = &stopFlag;
    auto stream = makeInputStream(pipe.readEnd, false, watch, smallWindow);

    std::atomic<bool> returned{false};
    const pthread_t reader = ::pthread_self();
    std::thread stopper([&] {
        // Until the read returns: a signal that came just before the read
        // began waiting would be missed.
        while (!returned) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::pthread_kill(reader, SIGUSR1);
        }
    });
    std::uint8_t byte = 0;
    const TransferResult result = stream->readAt(0, &byte, 1);
    returned = true;
    stopper.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_NE(result.fault, FileFault::none);
    EXPECT_EQ(watch->lastError, EINTR);
}

class OutputStreamTest : public ::testing::Test {
protected:
    void SetUp() override { previousPipeSignal_ = std::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override {
        destination.reset();
        pipe.closeWrite();
        if (drain.joinable()) {
            drain.join();
        }
        std::signal(SIGPIPE, previousPipeSignal_);
    }
    // drainNow: a reader takes what is sent as it comes; otherwise the pipe
    // keeps it (up to its capacity) until sentInTheEnd.
    void open(std::int64_t window, bool drainNow) {
        destination = makeOutputStream(pipe.writeEnd, false, watch, window);
        file = destination->takeFile();
        if (drainNow) {
            drain = drainer(pipe, sent);
        }
    }
    TransferResult write(std::int64_t offset, const std::string& text) {
        return file->writeAt(offset, bytesOf(text), static_cast<std::int64_t>(text.size()));
    }
    // Bytes waiting in the pipe, not yet read.
    int waiting() const {
        int count = -1;
        ::ioctl(pipe.readEnd, FIONREAD, &count);
        return count;
    }
    // Everything the reader got once the stream is done with.
    std::string sentInTheEnd() {
        file->close();
        destination.reset();
        pipe.closeWrite();
        if (!drain.joinable()) {
            drain = drainer(pipe, sent);
        }
        drain.join();
        return sent;
    }

    Pipe pipe;
    std::string sent;
    std::thread drain;
    std::shared_ptr<FileWatch> watch = std::make_shared<FileWatch>();
    std::unique_ptr<OutputDestination> destination;
    std::unique_ptr<ByteFile> file;

private:
    void (*previousPipeSignal_)(int) = SIG_DFL;
};

// Random writes, mostly one after the other, some going back, some leaving
// a gap, some through roomAt: the stream sends what a file would hold, and
// refuses only writes before bytes it had to send.
TEST_F(OutputStreamTest, SendsWhatAFileWouldHoldAndRefusesOnlyWhatWasSent) {
    open(smallWindow, true);
    std::mt19937 random(99);
    std::string model;
    std::int64_t end = 0;
    int refusals = 0;
    for (int step = 0; step < 3000; ++step) {
        const auto kind = random() % 10;
        std::int64_t offset = end;
        if (kind == 0) {
            offset = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(random() % 80));
        } else if (kind == 1) {
            offset = end + random() % 20;
        }
        std::string text =
            randomBytes(kind == 2 ? 100 + random() % 200 : 1 + random() % 12, random);
        const MemoryRun room = kind == 3 ? file->roomAt(end) : MemoryRun{};
        if (room.length > 0) {
            text.resize(static_cast<std::size_t>(
                std::min<std::int64_t>(room.length, static_cast<std::int64_t>(text.size()))));
            std::copy(text.begin(), text.end(), room.bytes);
            file->keepWritten(end, static_cast<std::int64_t>(text.size()));
            model += text;
            end += static_cast<std::int64_t>(text.size());
            continue;
        }
        const TransferResult result = write(offset, text);
        if (result.fault == FileFault::positionRefused) {
            // Only bytes that had to be sent are refused: never while the
            // stream is still within its window.
            ASSERT_GT(end, smallWindow);
            ASSERT_LT(offset, end);
            ++refusals;
            continue;
        }
        ASSERT_EQ(result.fault, FileFault::none) << watch->text();
        ASSERT_EQ(result.bytes, static_cast<std::int64_t>(text.size()));
        const auto last = static_cast<std::size_t>(offset) + text.size();
        if (model.size() < last) {
            model.resize(last, '\0');
        }
        model.replace(static_cast<std::size_t>(offset), text.size(), text);
        end = static_cast<std::int64_t>(model.size());
    }
    EXPECT_GT(refusals, 0);
    ASSERT_TRUE(destination->commit()) << watch->text();
    EXPECT_EQ(sentInTheEnd(), model);
}

TEST_F(OutputStreamTest, TheHeaderIsHeldUntilCommitSoItsFormatLineCanBeRewritten) {
    open(streamHoldBytes, false);
    const std::string header = "ply\nformat binary_big_endian 1.0\nelement vertex 1\n"
                               "property float x\nend_header\n";
    ASSERT_EQ(write(0, header).bytes, static_cast<std::int64_t>(header.size()));
    EXPECT_EQ(waiting(), 0);
    const std::string rewritten = "format binary_little_endian 1.0\nelement vertex 1\n"
                                  "property float x\nend_header\n";
    ASSERT_EQ(write(4, rewritten).fault, FileFault::none);
    ASSERT_EQ(write(static_cast<std::int64_t>(4 + rewritten.size()), "abcd").fault,
              FileFault::none);
    ASSERT_TRUE(destination->commit());
    EXPECT_EQ(sentInTheEnd(), "ply\n" + rewritten + "abcd");
}

TEST_F(OutputStreamTest, ADiscardSendsNothingMoreAndAWriteBeforeTheSentBytesSaysWhy) {
    open(smallWindow, false);
    const std::string first(smallWindow, 'a');
    ASSERT_EQ(write(0, first).fault, FileFault::none);
    ASSERT_EQ(write(smallWindow, "held").fault, FileFault::none); // sends the first window
    const TransferResult back = write(3, "x");
    EXPECT_EQ(back.fault, FileFault::positionRefused);
    EXPECT_NE(watch->text().find("byte 3"), std::string::npos) << watch->text();
    destination->discard();
    EXPECT_EQ(sentInTheEnd(), first);
}

TEST_F(OutputStreamTest, AReaderThatWentAwayFailsTheCommitWithItsReason) {
    open(smallWindow, false);
    ASSERT_EQ(write(0, "ply\n").fault, FileFault::none);
    pipe.closeRead();
    EXPECT_FALSE(destination->commit());
    EXPECT_EQ(watch->lastError, EPIPE);
}

} // namespace

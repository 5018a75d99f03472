/*
 * Runs a stream conversion with its three parts at work together: a feeder thread, the converter
 * on the calling thread and a collector thread. A pipe holds only a limited amount, so doing the
 * steps one after another would block on large inputs. Closing the ends in the right order is what
 * lets both threads finish.
 */
#include "stream_pipes.h"

#include <cerrno>
#include <csignal>
#include <exception>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace library_test {

namespace {

// A pipe whose reader has gone fails the write with EPIPE here, instead of
// ending the test program: the library leaves that choice to its caller.
const bool brokenPipesFailWrites = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        if (::pipe(ends) != 0) {
            throw std::runtime_error("no pipe");
        }
        read = ends[0];
        write = ends[1];
    }
    // Sets the end to -1, so the destructor does not close it again, when the number may already
    // belong to another file.
    static void close(int& end) {
        if (end >= 0) {
            ::close(end);
            end = -1;
        }
    }
    ~Pipe() {
        close(read);
        close(write);
    }
};

} // namespace

StreamRun convertThroughPipes(const std::string& input, const plyswap::Options& options,
                              std::string* received) {
    Pipe in;
    Pipe out;
    std::thread feeder([&] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t put = ::write(in.write, input.data() + done, input.size() - done);
            if (put <= 0) {
                break; // the converter stopped reading
            }
            done += static_cast<std::size_t>(put);
        }
        // Without this the converter would never see the end of its input.
        Pipe::close(in.write);
    });
    StreamRun run;
    std::thread collector([&] {
        char block[65536];
        for (;;) {
            const ssize_t got = ::read(out.read, block, sizeof block);
            if (got <= 0) {
                break;
            }
            run.output.append(block, static_cast<std::size_t>(got));
        }
    });
    // Held back until both threads are joined: an exception leaving earlier would destroy running
    // threads and end the program.
    std::exception_ptr failure;
    try {
        run.report = plyswap::convertStream(in.read, out.write, options);
    } catch (...) {
        failure = std::current_exception();
    }
    Pipe::close(in.read); // a feeder still writing gets EPIPE
    // The collector reads until this last write end is closed, so joining it first would wait
    // forever.
    Pipe::close(out.write);
    feeder.join();
    collector.join();
    if (received != nullptr) {
        *received = run.output;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return run;
}

} // namespace library_test

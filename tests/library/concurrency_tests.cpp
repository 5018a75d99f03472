// Many threads converting at once, different files and the same input:
// every output exact, nothing shared between calls.

#include "library_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace library_test;

// Each of the eight workers runs three rounds. A round converts one sample by file and by bytes,
// and also converts shared.ply, which all the threads read at once.
TEST(Concurrency, EightThreadsConvertDifferentFilesAndTheSameInput) {
    const ScratchFolder folder;
    const std::vector<Sample> samples = smallSamples();
    const std::string shared = bigPointCloud(80000); // enough for a writer thread
    writeWhole(folder / "shared.ply", shared);
    const std::string sharedExpected = batchOutput(shared, plyswap::Target::flip);
    std::vector<std::string> expected;
    for (const Sample& sample : samples) {
        expected.push_back(batchOutput(sample.bytes, plyswap::Target::flip));
    }
    constexpr int threads = 8;
    constexpr int rounds = 3;
    // One slot per thread, made before any thread starts, so workers add their text without a
    // lock. The main thread looks only after the joins.
    std::vector<std::string> failures(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is by reference
        // and outlives the threads, which are joined below.
        workers.emplace_back([&, t] {
            try {
                for (int round = 0; round < rounds; ++round) {
                    // Thread 0 in round 1 and thread 1 in round 0 both take sample 1, yet write
                    // under "0-1" and "1-0".
                    const std::size_t which = static_cast<std::size_t>(t + round) % samples.size();
                    const std::string name = std::to_string(t) + "-" + std::to_string(round);
                    writeWhole(folder / (name + ".in"), samples[which].bytes);
                    plyswap::convertFile(folder / (name + ".in"), folder / (name + ".out"));
                    plyswap::convertFile(folder / "shared.ply", folder / (name + ".shared"));
                    if (readWhole(folder / (name + ".out")) != expected[which] ||
                        readWhole(folder / (name + ".shared")) != sharedExpected ||
                        textOf(plyswap::convertBytes(bytesOf(samples[which].bytes))) !=
                            expected[which]) {
                        failures[static_cast<std::size_t>(t)] += name + " differs; ";
                    }
                }
            } catch (const std::exception& error) {
                // An exception leaving a thread's function would end the whole test program, so
                // its text is kept as a failure.
                failures[static_cast<std::size_t>(t)] += error.what();
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "");
    }
    // shared.ply plus .in, .out and .shared for each round: 1 + 8 * 3 * 3 = 73. A temporary file
    // left behind would raise the count.
    EXPECT_EQ(folder.names().size(), 1u + threads * rounds * 3);
}

} // namespace

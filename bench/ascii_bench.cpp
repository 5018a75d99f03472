// Times the two ASCII codecs in memory, for a coloured point mesh with
// uniform coordinates (float x, y, z and uchar red, green, blue), a scan's
// vertices (normally distributed x, y, z, normals, a colour: floats that
// use every digit of their shortest text) and a triangle list: binary to
// ASCII in MB/s of text written and ASCII to binary in MB/s of text read,
// fed in 256 KiB pieces into a sink that reuses one 256 KiB buffer, as the
// library's front end does. Each shape is measured on one thread (this
// thread's processor time: on a shared machine the wall clock would also
// count the time others ran) and with the codecs spread over every
// processor allowed (wall-clock time). Each figure is the best of several
// repetitions; every round trip is checked to give the input back.
// Usage: ascii_bench [RECORDS]   (default 4,000,000 a shape)
#include "engine/pump/processors_allowed.h"
#include "engine/stream/ascii/ascii_reader_codec.h"
#include "engine/stream/ascii/ascii_writer_codec.h"
#include "engine/stream/work_threads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <time.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The processor time of this thread: on a machine shared with other work the
// wall clock would also count the time others ran.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constexpr std::size_t piece = 256u << 10;
constexpr int repetitions = 5;

// Keeps the bytes when asked to, else only counts them.
class BufferSink final : public OutputSink {
public:
    explicit BufferSink(Bytes* keep) : keep_(keep), buffer_(piece) {}
    std::span<std::uint8_t> room(std::size_t bytes) override {
        if (buffer_.size() - used_ < bytes) {
            flush();
        }
        return {buffer_.data() + used_, buffer_.size() - used_};
    }
    void wrote(std::size_t bytes) override { used_ += bytes; }
    void flush() {
        if (keep_ != nullptr) {
            keep_->insert(keep_->end(), buffer_.begin(), buffer_.begin() + used_);
        }
        total += used_;
        used_ = 0;
    }
    std::uint64_t total = 0;

private:
    Bytes* keep_;
    Bytes buffer_;
    std::size_t used_ = 0;
};

template <typename Codec> void feed(Codec& codec, const Bytes& input, BufferSink& sink) {
    for (std::size_t at = 0; at < input.size() && !codec.finished();) {
        const std::size_t size = std::min(piece, input.size() - at);
        at += codec.convert({input.data() + at, size}, sink);
    }
    if constexpr (std::is_same_v<Codec, AsciiReaderCodec>) {
        codec.endInput(sink);
    }
    sink.flush();
}

PlyElement element(const char* name, std::uint64_t count, std::vector<PlyProperty> properties) {
    PlyElement e;
    e.name = name;
    e.count = count;
    e.properties = std::move(properties);
    return e;
}

PlyProperty scalar(const char* name, PlyType type) {
    PlyProperty p;
    p.name = name;
    p.type = type;
    return p;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One shape both ways, on one thread or spread over `threads`.
void measure(const char* name, const PlyElement& shape, const Bytes& binary, std::size_t threads) {
    std::unique_ptr<WorkThreads> work;
    BodyPlace place;
    if (threads > 1) {
        work = std::make_unique<WorkThreads>(threads);
        place.work = work.get();
    }
    double (*const now)() = threads > 1 ? wallSeconds : threadSeconds;
    Bytes text;
    {
        AsciiWriterCodec codec(shape, PlyFormat::binaryLittleEndian, &place);
        BufferSink sink(&text);
        feed(codec, binary, sink);
    }
    Bytes back;
    {
        AsciiReaderCodec codec(shape, PlyFormat::binaryLittleEndian, place);
        BufferSink sink(&back);
        feed(codec, text, sink);
    }
    if (back != binary) {
        std::fprintf(stderr, "%s: the round trip changed the bytes\n", name);
        std::exit(1);
    }
    double bestWrite = 1e9;
    double bestRead = 1e9;
    for (int r = 0; r < repetitions; ++r) {
        const double t0 = now();
        AsciiWriterCodec writer(shape, PlyFormat::binaryLittleEndian, &place);
        BufferSink writeSink(nullptr);
        feed(writer, binary, writeSink);
        const double t1 = now();
        place.line = 1;
        AsciiReaderCodec reader(shape, PlyFormat::binaryLittleEndian, place);
        BufferSink readSink(nullptr);
        feed(reader, text, readSink);
        const double t2 = now();
        bestWrite = std::min(bestWrite, t1 - t0);
        bestRead = std::min(bestRead, t2 - t1);
    }
    const double mb = static_cast<double>(text.size()) / 1e6;
    char label[64];
    std::snprintf(label, sizeof label, "%s, %zu thread%s", name, threads, threads > 1 ? "s" : "");
    std::printf("%-40s %8.1f MB text  binary->ASCII %7.1f MB/s  ASCII->binary %7.1f MB/s\n", label,
                mb, mb / bestWrite, mb / bestRead);
}

void measureBoth(const char* name, const PlyElement& shape, const Bytes& binary) {
    measure(name, shape, binary, 1);
    const std::size_t processors = processorsAllowed();
    if (processors > 1) {
        measure(name, shape, binary, processors);
    }
}

template <typename T> void append(Bytes& bytes, T value) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4'000'000;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);

    const PlyElement points =
        element("vertex", records,
                {scalar("x", PlyType::float32), scalar("y", PlyType::float32),
                 scalar("z", PlyType::float32), scalar("red", PlyType::uint8),
                 scalar("green", PlyType::uint8), scalar("blue", PlyType::uint8)});
    Bytes binary;
    for (std::uint64_t r = 0; r < records; ++r) {
        for (int i = 0; i < 3; ++i) {
            const float value = coordinate(random);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
            binary.insert(binary.end(), bytes, bytes + 4);
        }
        for (int i = 0; i < 3; ++i) {
            binary.push_back(static_cast<std::uint8_t>(random()));
        }
    }
    measureBoth("uniform float xyz + rgb", points, binary);

    const PlyElement scan = element("vertex", records,
                                    {scalar("x", PlyType::float32), scalar("y", PlyType::float32),
                                     scalar("z", PlyType::float32), scalar("nx", PlyType::float32),
                                     scalar("ny", PlyType::float32), scalar("nz", PlyType::float32),
                                     scalar("red", PlyType::uint8), scalar("green", PlyType::uint8),
                                     scalar("blue", PlyType::uint8)});
    std::normal_distribution<float> normal(0.0f, 1.0f);
    binary.clear();
    for (std::uint64_t r = 0; r < records; ++r) {
        for (int i = 0; i < 3; ++i) {
            append(binary, normal(random) * 100.0f);
        }
        float n[3] = {normal(random), normal(random), normal(random)};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (const float component : n) {
            append(binary, component / length);
        }
        for (int i = 0; i < 3; ++i) {
            binary.push_back(static_cast<std::uint8_t>(random()));
        }
    }
    measureBoth("scan xyz + normals + rgb", scan, binary);

    PlyProperty corners = scalar("vertex_indices", PlyType::int32);
    corners.isList = true;
    corners.countType = PlyType::uint8;
    const PlyElement faces = element("face", records, {corners});
    binary.clear();
    for (std::uint64_t r = 0; r < records; ++r) {
        binary.push_back(3);
        for (int i = 0; i < 3; ++i) {
            const std::int32_t index = static_cast<std::int32_t>(random() % records);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&index);
            binary.insert(binary.end(), bytes, bytes + 4);
        }
    }
    measureBoth("triangles list uchar int", faces, binary);
}

// Converts one PLY file with the streaming engine, the one under the
// command line and the library, for outside checks until they can run those:
//
//   stream_convert ascii|little|big|flip INPUT OUTPUT
//
// The input is fed in pieces of an odd size, so that values and tokens are
// cut at many places. Prints the bytes left out after the last element;
// on a refused file prints the message on standard error and exits 1.
#include "engine/stream/stream_converter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

class FileSink final : public OutputSink {
public:
    explicit FileSink(std::ofstream& file) : file_(file), buffer_(256 * 1024) {}
    std::span<std::uint8_t> room(std::size_t bytes) override {
        if (buffer_.size() - used_ < bytes) {
            flush();
        }
        return {buffer_.data() + used_, buffer_.size() - used_};
    }
    void wrote(std::size_t bytes) override { used_ += bytes; }
    void flush() {
        file_.write(reinterpret_cast<const char*>(buffer_.data()),
                    static_cast<std::streamsize>(used_));
        used_ = 0;
    }

private:
    std::ofstream& file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        StreamTarget target;
    } targets[] = {{"ascii", StreamTarget::ascii},
                   {"little", StreamTarget::little},
                   {"big", StreamTarget::big},
                   {"flip", StreamTarget::flip}};
    if (argc != 4) {
        std::fprintf(stderr, "usage: stream_convert ascii|little|big|flip INPUT OUTPUT\n");
        return 2;
    }
    const auto* chosen = std::find_if(std::begin(targets), std::end(targets), [&](const auto& t) {
        return std::strcmp(t.name, argv[1]) == 0;
    });
    if (chosen == std::end(targets)) {
        std::fprintf(stderr, "stream_convert: unknown target '%s'\n", argv[1]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    if (!in || !out) {
        std::fprintf(stderr, "stream_convert: cannot open the files\n");
        return 1;
    }
    StreamConverter converter(chosen->target);
    FileSink sink(out);
    std::vector<char> piece(4093);
    try {
        while (in) {
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got > 0) {
                converter.feed({reinterpret_cast<const std::uint8_t*>(piece.data()), got}, sink);
            }
        }
        converter.finish(sink);
    } catch (const PlyContentError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    sink.flush();
    std::printf("%llu\n", static_cast<unsigned long long>(converter.trailingBytesDropped()));
    return out ? 0 : 1;
}

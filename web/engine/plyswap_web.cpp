// The C functions of plyswap_web.h over StreamConverter. The input room and
// the output are page-aligned buffers that grow to the largest piece and
// the most one piece made, and are then reused: memory stays flat however
// long the input.
#include "plyswap_web.h"

#include "engine/stream/stream_converter.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

// Backs a C interface whose handle owns a StreamConverter, an input buffer, an output buffer and
// the strings it hands out. The host asks for input room, fills it and feeds it; the converter
// then writes through CollectedOutput, where bytes pile up until the host marks them taken.
// Feeding and finishing go through one wrapper that turns exceptions into a return code and a
// stored message. Pointers handed out lead into buffers the handle owns, so growth, rebuilding or
// destroying the handle ends their life.
constexpr std::size_t pageBytes = 4096;

// A page-aligned block of bytes that keeps its contents when it grows.
class AlignedBytes {
public:
    AlignedBytes() = default;
    ~AlignedBytes() { std::free(data_); }
    AlignedBytes(const AlignedBytes&) = delete;
    AlignedBytes& operator=(const AlignedBytes&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }

    // At least bytes of capacity, the first kept bytes as they were.
    void reserve(std::size_t bytes, std::size_t kept) {
        if (bytes <= capacity_) {
            return;
        }
        // Capacity starts at 1 MiB and only doubles, so a first request for 3 MiB goes 1, 2, 4 and
        // allocates 4 MiB. This also keeps the size a multiple of pageBytes, as aligned_alloc
        // requires.
        std::size_t grown = capacity_ == 0 ? 1024 * 1024 : capacity_;
        while (grown < bytes) {
            grown *= 2;
        }
        auto* fresh = static_cast<std::uint8_t*>(std::aligned_alloc(pageBytes, grown));
        // Throwing before the old block is freed leaves data_ and capacity_ as they were, so the
        // object stays usable after a failed growth.
        if (fresh == nullptr) {
            throw std::bad_alloc();
        }
        // On the first allocation data_ is null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (kept > 0) {
            std::memcpy(fresh, data_, kept);
        }
        std::free(data_);
        data_ = fresh;
        capacity_ = grown;
    }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// Collects what one piece makes until the host takes it.
class CollectedOutput final : public OutputSink {
public:
    std::span<std::uint8_t> room(std::size_t bytes) override {
        bytes_.reserve(size_ + bytes, size_);
        // The span covers all the spare capacity, which can be more than was asked for. Only
        // wrote() moves size_, so bytes put here but not reported are overwritten by the next
        // room. Growth moves the block, so earlier spans end with the next call.
        return {bytes_.data() + size_, bytes_.capacity() - size_};
    }
    void wrote(std::size_t bytes) override { size_ += bytes; }

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }
    // Keeps the block, so the next piece writes from its start without allocating.
    void clear() { size_ = 0; }

private:
    AlignedBytes bytes_;
    std::size_t size_ = 0;
};

// Little and binary both give StreamTarget::little. Flip has no case of its own and takes the
// default; plyswap_web_create turns away numbers outside the enum first.
StreamTarget streamTarget(int target) {
    switch (target) {
    case PLYSWAP_WEB_LITTLE:
    case PLYSWAP_WEB_BINARY:
        return StreamTarget::little;
    case PLYSWAP_WEB_BIG:
        return StreamTarget::big;
    case PLYSWAP_WEB_ASCII:
        return StreamTarget::ascii;
    default:
        return StreamTarget::flip;
    }
}

// The names the command line and the library print.
constexpr std::string_view formatNames[] = {"", "ascii", "binary_big_endian",
                                            "binary_little_endian"};
constexpr std::string_view typeNames[] = {"int8",  "uint8",  "int16",   "uint16",
                                          "int32", "uint32", "float32", "float64"};

std::string_view formatName(PlyFormat format) {
    return formatNames[static_cast<std::size_t>(format)];
}

std::string_view typeName(PlyType type) {
    return typeNames[static_cast<std::size_t>(type)];
}

// A JSON string of bytes that are text to a reader: quotes, backslashes and
// control bytes escaped; other bytes as they are.
void appendJsonString(std::string& json, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    json += '"';
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test
        // below 0x20; the unsigned value keeps it out of the escape branch.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            json += "\\u00";
            json += hex[byte >> 4];
            json += hex[byte & 0xF];
        } else {
            json += c;
        }
    }
    json += '"';
}

} // namespace

struct plyswap_web_converter {
    explicit plyswap_web_converter(int target) : converter(streamTarget(target)) {}

    StreamConverter converter;
    AlignedBytes input;
    CollectedOutput output;
    std::string error;
    std::string layout;

    // Runs one step of the conversion; a failure is kept as its message.
    template <typename Step> int run(Step step) {
        try {
            step();
            return 0;
        } catch (const PlyContentError& failure) {
            error = failure.what();
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        return 1;
    }
};

extern "C" {

plyswap_web_converter* plyswap_web_create(int target) {
    if (target < PLYSWAP_WEB_FLIP || target > PLYSWAP_WEB_BINARY) {
        return nullptr;
    }
    return new (std::nothrow) plyswap_web_converter(target);
}

void plyswap_web_destroy(plyswap_web_converter* converter) {
    delete converter;
}

uint8_t* plyswap_web_input(plyswap_web_converter* converter, size_t bytes) {
    try {
        // Nothing is kept, so when the room grows the previous piece is lost and its pointer dies;
        // fill the room only after this call. A request for 0 bytes before any room exists also
        // returns null, though nothing failed.
        converter->input.reserve(bytes, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return converter->input.data();
}

int plyswap_web_feed(plyswap_web_converter* converter, size_t bytes) {
    // The limit is the capacity, not the last request: asking for 10 bytes first makes 1 MiB of
    // room, and a piece may fill it.
    if (bytes > converter->input.capacity()) {
        converter->error = "a piece larger than its room";
        return 1;
    }
    return converter->run([&] {
        converter->converter.feed({converter->input.data(), bytes}, converter->output);
    });
}

int plyswap_web_finish(plyswap_web_converter* converter) {
    // Finishing is given the same sink as feeding, so the host should look for output after this
    // call too.
    return converter->run([&] { converter->converter.finish(converter->output); });
}

const uint8_t* plyswap_web_output(const plyswap_web_converter* converter) {
    return converter->output.data();
}

size_t plyswap_web_output_size(const plyswap_web_converter* converter) {
    return converter->output.size();
}

void plyswap_web_output_taken(plyswap_web_converter* converter) {
    // Without this call the next piece's output is appended behind the old, and the buffer grows
    // to hold both.
    converter->output.clear();
}

const char* plyswap_web_error(const plyswap_web_converter* converter) {
    return converter->error.c_str();
}

int plyswap_web_header_done(const plyswap_web_converter* converter) {
    return converter->converter.headerDone() ? 1 : 0;
}

const char* plyswap_web_layout(plyswap_web_converter* converter) {
    // The text lives in the handle, so the returned pointer lasts until the next call rebuilds it;
    // this is why the converter is not const here.
    std::string& json = converter->layout;
    json.clear();
    if (!converter->converter.headerDone()) {
        return json.c_str();
    }
    const PlyLayout& layout = converter->converter.layout();
    json += "{\"format\":";
    appendJsonString(json, formatName(layout.format));
    json += ",\"outputFormat\":";
    appendJsonString(json, formatName(converter->converter.outputFormat()));
    json += ",\"copiedUnchanged\":";
    json += converter->converter.copiesUnchanged() ? "true" : "false";
    json += ",\"elements\":[";
    for (std::size_t e = 0; e < layout.elements.size(); ++e) {
        const PlyElement& element = layout.elements[e];
        // The comma goes before every entry but the first, so an empty list stays valid JSON as
        // [].
        json += e == 0 ? "{\"name\":" : ",{\"name\":";
        appendJsonString(json, element.name);
        json += ",\"count\":" + std::to_string(element.count) + ",\"properties\":[";
        for (std::size_t p = 0; p < element.properties.size(); ++p) {
            const PlyProperty& property = element.properties[p];
            json += p == 0 ? "{\"name\":" : ",{\"name\":";
            appendJsonString(json, property.name);
            json += ",\"type\":";
            appendJsonString(json, typeName(property.type));
            // For a list the text ends at the countType key, and the branch below must supply its
            // value before the brace closes.
            json += property.isList ? ",\"list\":true,\"countType\":" : ",\"list\":false";
            if (property.isList) {
                appendJsonString(json, typeName(property.countType));
            }
            json += '}';
        }
        json += "]}";
    }
    json += "]}";
    return json.c_str();
}

double plyswap_web_bytes_read(const plyswap_web_converter* converter) {
    return static_cast<double>(converter->converter.bytesRead());
}

double plyswap_web_bytes_written(const plyswap_web_converter* converter) {
    return static_cast<double>(converter->converter.bytesWritten());
}

double plyswap_web_trailing_dropped(const plyswap_web_converter* converter) {
    return static_cast<double>(converter->converter.trailingBytesDropped());
}

} // extern "C"

// Input and output streams over a descriptor, each with its bounded window.

#include "files/command_line/stream_files.h"

#include "files/command_line/open_descriptor.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Gives a pipe, terminal or device the positions of a ByteFile by keeping one bounded window of
// its bytes in memory. On input, readAt serves from the window and readOn moves it forward; a
// position before it is refused, since a stream cannot go back. On output, writes gather in a
// HeldOutput shared by the engine's OutputStreamFile and the front end's OutputStream; bytes leave
// when the window overflows, and the rest when OutputStream commits. Refusals leave their text in
// the watch's lastProblem, failed system calls their errno in lastError.
void copyBytes(std::uint8_t* to, const std::uint8_t* from, std::int64_t length) {
    if (length > 0) {
        std::memcpy(to, from, static_cast<std::size_t>(length));
    }
}

// Multiples of 1024 are told in KiB, other sizes in bytes: 65536 gives "64 KiB", 1536 gives "1536
// bytes".
std::string holdText(std::int64_t holdBytes) {
    return holdBytes % 1024 == 0 ? std::to_string(holdBytes / 1024) + " KiB"
                                 : std::to_string(holdBytes) + " bytes";
}

std::string readRefusedText(std::int64_t offset, std::int64_t from, std::int64_t holdBytes) {
    return "cannot read byte " + std::to_string(offset) +
           " again: the input is a stream (a pipe or terminal) and only the bytes from " +
           std::to_string(from) + " on are still held (" + holdText(holdBytes) + " at most)";
}

// what: "rewrite" or "read back".
std::string sentRefusedText(const char* what, std::int64_t offset, std::int64_t from,
                            std::int64_t holdBytes) {
    return std::string("cannot ") + what + " byte " + std::to_string(offset) +
           ": the output is a stream (a pipe or terminal) and the bytes before " +
           std::to_string(from) + " were already sent (" + holdText(holdBytes) +
           " are held back at most)";
}

// The window holds the bytes from windowStart_ up to windowStart_ + windowLength_, counted from
// where the descriptor first stood, and the next byte the descriptor yields is the one at the
// window's end. Nothing else may read from the descriptor, or positions would no longer match the
// bytes.
class InputStream final : public ByteFile {
public:
    // The window has at least one byte: with none, readOn would ask for 0 bytes and take the 0 it
    // gets for the end of the stream.
    InputStream(std::shared_ptr<OpenDescriptor> descriptor, std::int64_t holdBytes)
        : descriptor_(std::move(descriptor)), capacity_(std::max<std::int64_t>(holdBytes, 1)) {}
    ~InputStream() override { close(); }

    TransferResult readAt(std::int64_t offset, std::uint8_t* buffer, std::int64_t length) override {
        if (length <= 0) {
            return {};
        }
        if (offset < windowStart_) {
            descriptor_->watch().lastProblem = readRefusedText(offset, windowStart_, capacity_);
            return {0, FileFault::positionRefused};
        }
        std::int64_t done = 0;
        // Each turn copies from the window, reads a large block directly or refills the window.
        // With an 8-byte window holding bytes 0 to 7, a read of 4 at offset 6 copies 2, finds
        // position 8 outside, calls readOn(8) and copies the other 2 from the new window.
        while (done < length) {
            const std::int64_t position = offset + done;
            const std::int64_t windowEnd = windowStart_ + windowLength_;
            if (position < windowEnd) {
                const std::int64_t take = std::min(length - done, windowEnd - position);
                copyBytes(buffer + done, window_.get() + (position - windowStart_), take);
                done += take;
                continue;
            }
            if (atEnd_) {
                break;
            }
            // A block as large as the window is read straight into place.
            if (length - done >= capacity_ && position == windowEnd) {
                const std::int64_t got = descriptor_->readSome(buffer + done, length - done);
                if (got < 0) {
                    return {done, faultOfTransferError(descriptor_->watch().lastError)};
                }
                atEnd_ = got == 0;
                // These bytes bypassed the window, so it is left empty just after them; asking for
                // them again is refused.
                windowStart_ = position + got;
                windowLength_ = 0;
                done += got;
                continue;
            }
            if (!readOn(position)) {
                return {done, faultOfTransferError(descriptor_->watch().lastError)};
            }
        }
        return {done, FileFault::none};
    }

    TransferResult writeAt(std::int64_t, const std::uint8_t*, std::int64_t) override {
        descriptor_->watch().lastProblem = "an input stream cannot be written";
        return {0, FileFault::other};
    }

    void close() override { descriptor_->close(); }

    // Lends the window itself, without copying or reading on: the run from offset to the window's
    // end, or an empty one when offset lies outside. A later readAt may overwrite those bytes, so
    // the pointer must not be kept across one.
    MemoryRun heldBytes(std::int64_t offset) override {
        const std::int64_t windowEnd = windowStart_ + windowLength_;
        if (offset < windowStart_ || offset >= windowEnd) {
            return {};
        }
        return {window_.get() + (offset - windowStart_), windowEnd - offset};
    }

private:
    // Drops the window and reads on until it holds the byte at position (at
    // or past its end) or the stream ends. One read a time, of whatever the
    // stream has ready, so that a slow producer is not waited for longer
    // than the bytes asked for need.
    bool readOn(std::int64_t position) {
        if (!window_) {
            window_ =
                std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(capacity_));
        }
        // Skipped bytes are read and dropped, as a stream cannot seek. From an empty window at 0,
        // with reads yielding 8 bytes, reaching position 20 takes three reads and leaves
        // windowStart_ at 16.
        for (;;) {
            windowStart_ += windowLength_;
            windowLength_ = 0;
            const std::int64_t got = descriptor_->readSome(window_.get(), capacity_);
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                atEnd_ = true;
                return true;
            }
            windowLength_ = got;
            if (windowStart_ + got > position) {
                return true;
            }
        }
    }

    std::shared_ptr<OpenDescriptor> descriptor_;
    std::int64_t capacity_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::int64_t windowStart_ = 0; // everything before it is gone
    std::int64_t windowLength_ = 0;
    bool atEnd_ = false;
};

// The written bytes of an output stream not yet sent: one run from
// heldStart, always reaching the furthest byte written.
struct HeldOutput {
    HeldOutput(std::shared_ptr<OpenDescriptor> openDescriptor, std::int64_t holdBytes)
        : descriptor(std::move(openDescriptor)), capacity(std::max<std::int64_t>(holdBytes, 1)) {}

    std::shared_ptr<OpenDescriptor> descriptor;
    std::int64_t capacity;
    std::unique_ptr<std::uint8_t[]> held;
    std::int64_t heldStart = 0; // everything before it was sent
    std::int64_t heldLength = 0;
    // A send failed: the stream is cut, every later write fails.
    bool broken = false;

    std::int64_t heldEnd() const { return heldStart + heldLength; }

    std::uint8_t* buffer() {
        if (!held) {
            held =
                std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(capacity));
        }
        return held.get();
    }

    // A successful send moves heldStart by what it empties from the run, so heldEnd stays put and
    // positions keep their meaning. After a failure part of the run may already be out; broken
    // bars another try, which could send those bytes twice.
    bool send() {
        if (broken) {
            return false;
        }
        if (heldLength > 0 && !descriptor->writeAll(held.get(), heldLength)) {
            broken = true;
            return false;
        }
        heldStart += heldLength;
        heldLength = 0;
        return true;
    }

    // Adds bytes after the held run, sending the run whenever it is full.
    bool append(const std::uint8_t* bytes, std::int64_t length) {
        while (length > 0) {
            // A run that has just become full stays held until another byte comes. With capacity 8
            // and 6 held, appending 5 bytes copies 2, sends 8 and leaves 3 held.
            if (heldLength == capacity && !send()) {
                return false;
            }
            if (heldLength == 0 && length >= capacity) {
                // A block as large as the window goes straight out.
                if (!descriptor->writeAll(bytes, length)) {
                    broken = true;
                    return false;
                }
                heldStart += length;
                return true;
            }
            const std::int64_t take = std::min(length, capacity - heldLength);
            copyBytes(buffer() + heldLength, bytes, take);
            heldLength += take;
            bytes += take;
            length -= take;
        }
        return true;
    }

    // A write past the end leaves zeros between, as a file would.
    bool appendZeros(std::int64_t length) {
        static const std::uint8_t zeros[4096] = {};
        while (length > 0) {
            const std::int64_t take = std::min<std::int64_t>(length, sizeof zeros);
            if (!append(zeros, take)) {
                return false;
            }
            length -= take;
        }
        return true;
    }

    FileFault refuse(const char* what, std::int64_t offset) {
        descriptor->watch().lastProblem = sentRefusedText(what, offset, heldStart, capacity);
        return FileFault::positionRefused;
    }

    FileFault sendFault() { return faultOfTransferError(descriptor->watch().lastError); }

    TransferResult write(std::int64_t offset, const std::uint8_t* bytes, std::int64_t length) {
        if (length <= 0) {
            return {};
        }
        if (broken) {
            return {0, sendFault()};
        }
        if (offset < heldStart) {
            return {0, refuse("rewrite", offset)};
        }
        // Once the gap is filled, heldEnd equals offset even if some zeros were already sent, so
        // the overlap below is 0 and the data is simply appended.
        if (offset > heldEnd() && !appendZeros(offset - heldEnd())) {
            return {0, sendFault()};
        }
        // Held bytes are replaced in place and the rest appended: with bytes 0 to 9 held, 5 bytes
        // at offset 8 overwrite 2 and add 3. The overlap must be copied first, because append may
        // send the run.
        const std::int64_t overlap = std::min(length, heldEnd() - offset);
        copyBytes(buffer() + (offset - heldStart), bytes, overlap);
        if (!append(bytes + overlap, length - overlap)) {
            return {overlap, sendFault()};
        }
        return {length, FileFault::none};
    }

    TransferResult read(std::int64_t offset, std::uint8_t* bytes, std::int64_t length) {
        // At or past the furthest byte written a read meets the end of the file, which is no
        // fault.
        if (length <= 0 || offset >= heldEnd()) {
            return {};
        }
        if (offset < heldStart) {
            return {0, refuse("read back", offset)};
        }
        const std::int64_t take = std::min(length, heldEnd() - offset);
        copyBytes(bytes, held.get() + (offset - heldStart), take);
        return {take, FileFault::none};
    }
};

// What the engine writes into. Closing it sends nothing: the held bytes
// wait for the destination's commit, as a temporary file waits for its
// rename.
class OutputStreamFile final : public ByteFile {
public:
    explicit OutputStreamFile(std::shared_ptr<HeldOutput> output) : output_(std::move(output)) {}

    TransferResult readAt(std::int64_t offset, std::uint8_t* buffer, std::int64_t length) override {
        return output_ ? output_->read(offset, buffer, length)
                       : TransferResult{0, FileFault::other};
    }
    TransferResult writeAt(std::int64_t offset, const std::uint8_t* buffer,
                           std::int64_t length) override {
        return output_ ? output_->write(offset, buffer, length)
                       : TransferResult{0, FileFault::other};
    }
    // Gives up only this share of the HeldOutput; the OutputStream keeps it alive for commit, and
    // later transfers through this file get FileFault::other.
    void close() override { output_.reset(); }

    // Lets a caller fill the free end of the window directly; the bytes do not count until
    // keepWritten reports them. A full window offers no room, since it takes a writeAt to send it
    // and make space.
    MemoryRun roomAt(std::int64_t offset) override {
        if (!output_ || output_->broken || offset != output_->heldEnd() ||
            output_->heldLength == output_->capacity) {
            return {};
        }
        return {output_->buffer() + output_->heldLength, output_->capacity - output_->heldLength};
    }

    void keepWritten(std::int64_t offset, std::int64_t length) override {
        if (output_ && length > 0 && offset == output_->heldEnd()) {
            // Capped at the free space, so heldLength cannot pass capacity and send cannot read
            // beyond the buffer.
            output_->heldLength += std::min(length, output_->capacity - output_->heldLength);
        }
    }

private:
    std::shared_ptr<HeldOutput> output_;
};

class OutputStream final : public OutputDestination {
public:
    explicit OutputStream(std::shared_ptr<HeldOutput> output) : output_(std::move(output)) {}
    ~OutputStream() override {
        if (!done_) {
            discard();
        }
    }

    std::unique_ptr<ByteFile> takeFile() override {
        return std::make_unique<OutputStreamFile>(output_);
    }

    // The descriptor is closed even when sending failed, and success needs both steps, as a failed
    // close may have lost bytes. Setting done_ keeps the destructor from discarding afterwards.
    bool commit() override {
        done_ = true;
        const bool sent = output_->send();
        output_->descriptor->close();
        return sent && !output_->descriptor->watch().closeFailed;
    }

    void discard() override {
        done_ = true;
        output_->heldLength = 0;
        output_->descriptor->close();
    }

private:
    std::shared_ptr<HeldOutput> output_;
    bool done_ = false;
};

} // namespace

std::unique_ptr<ByteFile> makeInputStream(int descriptor, bool owned,
                                          std::shared_ptr<FileWatch> watch,
                                          std::int64_t holdBytes) {
    return std::make_unique<InputStream>(
        std::make_shared<OpenDescriptor>(descriptor, owned, std::move(watch)), holdBytes);
}

// The destination starts as the sole holder of the HeldOutput; takeFile hands out the second
// share.
std::unique_ptr<OutputDestination> makeOutputStream(int descriptor, bool owned,
                                                    std::shared_ptr<FileWatch> watch,
                                                    std::int64_t holdBytes) {
    return std::make_unique<OutputStream>(std::make_shared<HeldOutput>(
        std::make_shared<OpenDescriptor>(descriptor, owned, std::move(watch)), holdBytes));
}

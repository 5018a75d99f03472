/*
 * Turns the text tokens of one element into binary values written straight into the sink's room.
 * The position in a record (slot_, inList_, itemsLeft_) outlives each call, so input may be cut
 * anywhere. convert() first completes a record under way, then may share whole lines among helper
 * codecs, and passes what remains to convertInOrder(). Both of its paths for a token, the quick
 * one and takeToken(), end in advance(), which moves that position on. After the last piece
 * endInput() has to be called, because a token touching a piece's end is held back.
 */
#include "engine/stream/ascii/ascii_reader_codec.h"

#include "engine/stream/ascii/ascii_values.h"
#include "engine/stream/ascii/chunk_sink.h"
#include "engine/stream/parallel_work.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

namespace {

// tokenByte has to stay 0: the table below starts zeroed and names only the other kinds.
enum ByteKind : std::uint8_t { tokenByte, blankByte, lineEndByte };

// Blanks are spaces, tabs and the CR of a CR LF; every other byte belongs to
// a token (and makes it no number unless it is one).
constexpr std::array<std::uint8_t, 256> byteKinds = [] {
    std::array<std::uint8_t, 256> kinds{};
    kinds[' '] = blankByte;
    kinds['\t'] = blankByte;
    kinds['\r'] = blankByte;
    kinds['\n'] = lineEndByte;
    return kinds;
}();

// Room asked of the sink at a time; a value needs at most 8 bytes.
constexpr std::size_t roomAsked = 16 * 1024;

// A token as a message shows it: at most 40 bytes, other than printable
// ASCII shown as '?'.
std::string shownToken(std::string_view token) {
    constexpr std::size_t shown = 40;
    std::string text;
    for (char c : token.substr(0, shown)) {
        text += (c >= ' ' && c <= '~') ? c : '?';
    }
    if (token.size() > shown) {
        text += "...";
    }
    return text;
}

} // namespace

// A part of a piece read on another thread, by a codec of its own. Part is
// set by the calling thread before runAll; the rest is written by the
// thread that runs the part's job and read by the calling thread once
// runAll has returned (its mutex orders the two).
struct AsciiReaderCodec::Helper {
    // place is declared before codec, which keeps a reference to it. The element may be a
    // temporary, since the codec copies its name and properties.
    Helper(const PlyElement& element, PlyFormat to) : codec(element, to, place) {}

    BodyPlace place; // its own lines, counted from 0
    AsciiReaderCodec codec;
    ChunkSink sink;
    std::span<const std::uint8_t> part;
    // Read to its end without an error, ending at a record's end.
    bool whole = false;
};

// Defined here, where Helper is complete, as destroying the unique_ptrs to it requires.
AsciiReaderCodec::~AsciiReaderCodec() = default;

AsciiReaderCodec::AsciiReaderCodec(const PlyElement& element, PlyFormat to, BodyPlace& place)
    : elementName_(element.name), properties_(element.properties),
      swapped_((to == PlyFormat::binaryBigEndian) != (std::endian::native == std::endian::big)),
      count_(element.count), place_(place), to_(to) {
    for (const PlyProperty& property : properties_) {
        // The slot points at the name inside properties_, so that vector must not change after
        // this.
        slots_.push_back({&property.name, property.type, property.isList, property.countType});
    }
    // A record with no properties holds no tokens.
    if (slots_.empty()) {
        // The element is finished from the start, so slots_[slot_] is not looked up in the empty
        // vector.
        records_ = count_;
    }
}

void AsciiReaderCodec::fail(std::string_view what) const {
    std::string message = "line " + std::to_string(place_.headerLines + place_.line) +
                          ", element " + elementName_ + " record " + std::to_string(records_ + 1) +
                          ", property " + *slots_[slot_].name + ": ";
    message += what;
    throw PlyContentError(message);
}

// Reports what was written to the old room before asking for the next. With no room held all three
// pointers are null, which leaves 0 bytes free, so the first value of a call comes here too.
void AsciiReaderCodec::handOver(OutputSink& out) {
    if (outStart_ != nullptr) {
        out.wrote(static_cast<std::size_t>(outAt_ - outStart_));
    }
    const std::span<std::uint8_t> room = out.room(roomAsked);
    outStart_ = outAt_ = room.data();
    outEnd_ = room.data() + room.size();
}

void AsciiReaderCodec::handBack(OutputSink& out) {
    if (outStart_ != nullptr) {
        out.wrote(static_cast<std::size_t>(outAt_ - outStart_));
    }
    outStart_ = outAt_ = outEnd_ = nullptr;
}

void AsciiReaderCodec::takeToken(std::string_view token, OutputSink& out) {
    const Slot& slot = slots_[slot_];
    const bool readsCount = slot.isList && !inList_;
    const PlyType type = readsCount ? slot.countType : slot.type;
    if (static_cast<std::size_t>(outEnd_ - outAt_) < 8) {
        handOver(out);
    }
    std::int64_t integer = 0;
    const char* const tokenEnd = token.data() + token.size();
    // The quick reader counts only if it used up the whole token. Otherwise parseAsciiValue()
    // decides, writing to the same outAt_, which moves only once the value is accepted.
    if (readAsciiNumber(token.data(), tokenEnd, type, swapped_, outAt_, integer) != tokenEnd) {
        const ParsedValue parsed = parseAsciiValue(token, type, swapped_, outAt_);
        switch (parsed.result) {
        case AsciiParse::ok:
            break;
        case AsciiParse::notNumber:
            fail("'" + shownToken(token) + "' is not a number");
        case AsciiParse::notInteger:
            fail("'" + shownToken(token) + "' is not an integer");
        case AsciiParse::outOfRange:
            fail(shownToken(token) + " is out of range for " + plyTypeText(type));
        }
        integer = parsed.integer;
    }
    // Checked before advance() makes the count unsigned, where -1 would become 2^64 - 1 items.
    if (readsCount && integer < 0) {
        fail("list count " + shownToken(token) + " is negative");
    }
    outAt_ += asciiTypeBytes(type);
    advance(readsCount, integer);
}

// Moves the position past one value. A count of 3 sets itemsLeft_ to 3 and stays on the slot;
// three items bring it to 0 and the next slot follows. A count of 0 falls through at once, so an
// empty list takes no items.
void AsciiReaderCodec::advance(bool readCount, std::int64_t integer) {
    if (readCount) {
        inList_ = true;
        itemsLeft_ = static_cast<std::uint64_t>(integer);
    } else if (inList_) {
        --itemsLeft_;
    }
    if (inList_ && itemsLeft_ > 0) {
        return;
    }
    inList_ = false;
    if (++slot_ == slots_.size()) {
        slot_ = 0;
        ++records_;
    }
}

std::size_t AsciiReaderCodec::convert(std::span<const std::uint8_t> input, OutputSink& out) {
    std::size_t done = 0;
    if (place_.work != nullptr && place_.work->threads() > 1 && linesBeginRecords_) {
        // The record under way (most often a token the last piece cut)
        // first, in order.
        if (!atRecordStart()) {
            done = convertInOrder(input, out, true);
        }
        if (!finished() && atRecordStart()) {
            done += convertSideBySide(input.subspan(done), out);
        }
        // The bytes not taken belong to whatever follows this element.
        if (finished()) {
            return done;
        }
    }
    return done + convertInOrder(input.subspan(done), out);
}

void AsciiReaderCodec::startPart(std::uint64_t records) {
    records_ = 0;
    count_ = records;
    slot_ = 0;
    itemsLeft_ = 0;
    inList_ = false;
    carry_.clear();
    carrying_ = false;
    // A part that threw did not reach handBack(), so these may still point into the sink's earlier
    // room.
    outStart_ = outAt_ = outEnd_ = nullptr;
    place_.line = 0;
}

std::size_t AsciiReaderCodec::convertSideBySide(std::span<const std::uint8_t> input,
                                                OutputSink& out) {
    if (!atRecordStart() || input.size() < place_.work->smallestPiece()) {
        return 0;
    }
    // Up to the last line end (a search from the back: memrchr is not
    // everywhere).
    std::size_t lines = input.size();
    while (lines > 0 && input[lines - 1] != '\n') {
        --lines;
    }
    // Asked again because dropping the cut last line may have left too little.
    if (lines == 0 || lines < place_.work->smallestPiece()) {
        return 0;
    }
    // Parts of about equal size, each ending at a line end.
    const std::size_t parts = place_.work->threads();
    while (helpers_.size() < parts) {
        helpers_.push_back(
            std::make_unique<Helper>(PlyElement{elementName_, count_, properties_}, to_));
    }
    std::size_t from = 0;
    for (std::size_t i = 0; i < parts; ++i) {
        // For 1000 bytes and 4 parts the cuts aim at 250, 500 and 750, and each moves on to just
        // after the next line end. A long line can carry one cut past the next aim; max() then
        // keeps the part from starting after its end, and late parts may be empty.
        std::size_t to = i + 1 == parts ? lines : std::max(from, lines * (i + 1) / parts);
        if (to < lines) {
            // Always found, since the byte at lines - 1 is a line end and to lies before lines.
            const auto* end =
                static_cast<const std::uint8_t*>(std::memchr(input.data() + to, '\n', lines - to));
            to = static_cast<std::size_t>(end - input.data()) + 1;
        }
        helpers_[i]->part = input.subspan(from, to - from);
        from = to;
    }
    const std::uint64_t recordsLeft = count_ - records_;
    place_.work->runAll(parts, [&](std::size_t i) {
        Helper& helper = *helpers_[i];
        helper.codec.startPart(recordsLeft);
        helper.sink.clear();
        try {
            const std::size_t read = helper.codec.convertInOrder(helper.part, helper.sink);
            // A helper that reached its limit of records may have met the element's end inside its
            // part, so that part is read in order, which stops right after the last value.
            helper.whole = read == helper.part.size() && helper.codec.atRecordStart() &&
                           !helper.codec.finished();
        } catch (...) {
            helper.whole = false; // read again in order, which tells what is wrong
        }
    });
    std::size_t done = 0;
    for (std::size_t i = 0; i < parts; ++i) {
        Helper& helper = *helpers_[i];
        if (helper.part.empty()) {
            continue;
        }
        // The part before ended inside a record, so this one's helper started from a wrong
        // position.
        if (!atRecordStart()) {
            linesBeginRecords_ = false;
        }
        // Each helper's limit was set before any part was counted in. With 100 records left and
        // two parts of 60, the first leaves 40, so the second is read in order and stops after 40.
        if (atRecordStart() && helper.whole && helper.codec.records_ <= count_ - records_) {
            helper.sink.handTo(out);
            records_ += helper.codec.records_;
            place_.line += helper.place.line;
            done += helper.part.size();
        } else {
            // This stops short of the part's end only when the element is finished, and the loop
            // then ends, so done is always the length of an unbroken run from the input's start.
            const std::size_t read = convertInOrder(helper.part, out);
            done += read;
        }
        if (finished()) {
            break;
        }
    }
    return done;
}

std::size_t AsciiReaderCodec::convertInOrder(std::span<const std::uint8_t> input, OutputSink& out,
                                             bool toRecordStart) {
    const std::uint8_t* const begin = input.data();
    const std::uint8_t* const end = begin + input.size();
    const std::uint8_t* at = begin;
    while (!finished() && !(toRecordStart && atRecordStart())) {
        // The carried token goes on at the start of this piece: "12" then "3 " gives 123, while
        // "12" then " 3" adds nothing and gives 12. If the whole piece is token bytes, the carry
        // just grows.
        if (carrying_) {
            const std::uint8_t* tokenEnd = at;
            while (tokenEnd != end && byteKinds[*tokenEnd] == tokenByte) {
                ++tokenEnd;
            }
            const std::size_t more = static_cast<std::size_t>(tokenEnd - at);
            if (carry_.size() + more > maxAsciiToken) {
                fail("a value longer than " + std::to_string(maxAsciiToken) + " bytes");
            }
            carry_.append(reinterpret_cast<const char*>(at), more);
            at = tokenEnd;
            if (at == end) {
                break;
            }
            carrying_ = false;
            takeToken(carry_, out);
            carry_.clear();
            continue;
        }
        while (at != end && byteKinds[*at] != tokenByte) {
            place_.line += byteKinds[*at] == lineEndByte;
            ++at;
        }
        if (at == end) {
            break;
        }
        {
            // Most tokens are numbers read whole straight from the input.
            const Slot& slot = slots_[slot_];
            const bool readsCount = slot.isList && !inList_;
            const PlyType type = readsCount ? slot.countType : slot.type;
            if (static_cast<std::size_t>(outEnd_ - outAt_) < 8) {
                handOver(out);
            }
            std::int64_t integer = 0;
            const char* const text = reinterpret_cast<const char*>(at);
            const char* const textEnd = reinterpret_cast<const char*>(end);
            const char* const numberEnd =
                readAsciiNumber(text, textEnd, type, swapped_, outAt_, integer);
            // A number touching the piece's end may go on in the next piece, and one followed by
            // another token byte is not the whole token. In these cases, as for a negative count,
            // neither at nor outAt_ has moved, so the code below starts again on the same token.
            if (numberEnd != nullptr && numberEnd != textEnd &&
                byteKinds[static_cast<std::uint8_t>(*numberEnd)] != tokenByte &&
                static_cast<std::size_t>(numberEnd - text) <= maxAsciiToken &&
                (!readsCount || integer >= 0)) [[likely]] {
                outAt_ += asciiTypeBytes(type);
                at = reinterpret_cast<const std::uint8_t*>(numberEnd);
                advance(readsCount, integer);
                continue;
            }
        }
        const std::uint8_t* tokenEnd = at;
        // One byte past the limit is enough to prove a token too long: 1024 bytes pass, and the
        // scan stops at 1025 however long the run is.
        const std::uint8_t* const scanEnd =
            static_cast<std::size_t>(end - at) > maxAsciiToken ? at + maxAsciiToken + 1 : end;
        while (tokenEnd != scanEnd && byteKinds[*tokenEnd] == tokenByte) {
            ++tokenEnd;
        }
        if (static_cast<std::size_t>(tokenEnd - at) > maxAsciiToken) {
            fail("a value longer than " + std::to_string(maxAsciiToken) + " bytes");
        }
        if (tokenEnd == end) {
            carry_.assign(reinterpret_cast<const char*>(at), static_cast<std::size_t>(end - at));
            carrying_ = true;
            at = end;
            break;
        }
        takeToken({reinterpret_cast<const char*>(at), static_cast<std::size_t>(tokenEnd - at)},
                  out);
        at = tokenEnd;
    }
    handBack(out);
    // Carried bytes count as taken, so the caller must not give them again.
    return static_cast<std::size_t>(at - begin);
}

// Only now is it certain that the carried token is complete. Records may still be missing
// afterwards, which finished() tells.
void AsciiReaderCodec::endInput(OutputSink& out) {
    if (carrying_) {
        carrying_ = false;
        takeToken(carry_, out);
        carry_.clear();
        handBack(out);
    }
}

std::unique_ptr<ElementCodec> makeAsciiReaderCodec(const PlyElement& element, PlyFormat,
                                                   PlyFormat to, BodyPlace& place) {
    return std::make_unique<AsciiReaderCodec>(element, to, place);
}

// The line end after the last record is usually counted here, because convertInOrder() stops right
// behind the last value. place keeps the count between calls, so the tail may come in pieces.
void checkAsciiTail(std::span<const std::uint8_t> input, BodyPlace& place) {
    for (const std::uint8_t byte : input) {
        if (byteKinds[byte] == tokenByte) {
            throw PlyContentError("line " + std::to_string(place.headerLines + place.line) +
                                  ": values after the last element");
        }
        place.line += byteKinds[byte] == lineEndByte;
    }
}

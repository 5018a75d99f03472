/*
 * Turns the text of one PLY element into binary values, fed in pieces to convert and closed by
 * endInput. Separators are skipped, each token is parsed as the type the current slot calls for,
 * and advance then moves the position in list, record and element. A token cut by the end of a
 * piece waits in carry_ until a later piece or endInput completes it. Values are written straight
 * into room lent by the sink, which handOver obtains and handBack gives up. Lines are counted in a
 * BodyPlace outside the codec, so error messages can name the line.
 */
#include "converter/stream/ascii/ascii_reader_codec.h"

#include "converter/stream/ascii/ascii_values.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

namespace {

// tokenByte has to stay the zero value: byteKinds starts zero-filled and names only the four
// separators.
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

// Values are swapped when the target order differs from the host's: on a little-endian host, a
// big-endian target gives true and a little-endian one false. The slots point at names inside
// properties_, so that must not change while they are in use.
AsciiReaderCodec::AsciiReaderCodec(const PlyElement& element, PlyFormat to, BodyPlace& place)
    : elementName_(element.name), properties_(element.properties),
      swapped_((to == PlyFormat::binaryBigEndian) != (std::endian::native == std::endian::big)),
      count_(element.count), place_(place) {
    for (const PlyProperty& property : properties_) {
        slots_.push_back({&property.name, property.type, property.isList, property.countType});
    }
    // A record with no properties holds no tokens.
    if (slots_.empty()) {
        records_ = count_;
    }
}

// Always throws. It reads slot_ and records_ as they stand, so it must be called before advance
// for the message to name the property being read; records are shown counting from 1.
void AsciiReaderCodec::fail(std::string_view what) const {
    std::string message = "line " + std::to_string(place_.headerLines + place_.line) +
                          ", element " + elementName_ + " record " + std::to_string(records_ + 1) +
                          ", property " + *slots_[slot_].name + ": ";
    message += what;
    throw PlyContentError(message);
}

// Reports the bytes written so far before asking for new room, since the pointers to the old room
// are replaced here.
void AsciiReaderCodec::handOver(OutputSink& out) {
    if (outStart_ != nullptr) {
        out.wrote(static_cast<std::size_t>(outAt_ - outStart_));
    }
    const std::span<std::uint8_t> room = out.room(roomAsked);
    outStart_ = outAt_ = room.data();
    outEnd_ = room.data() + room.size();
}

// Clearing the pointers makes the space left compute as 0, so the next value written, in a later
// convert or in endInput, asks for fresh room first.
void AsciiReaderCodec::handBack(OutputSink& out) {
    if (outStart_ != nullptr) {
        out.wrote(static_cast<std::size_t>(outAt_ - outStart_));
    }
    outStart_ = outAt_ = outEnd_ = nullptr;
}

// Takes one complete token. The quick reader must consume all of it; otherwise parseAsciiValue
// decides whether it is still a value or which error to report. The text may lie in carry_, so the
// caller clears that only afterwards.
void AsciiReaderCodec::takeToken(std::string_view token, OutputSink& out) {
    const Slot& slot = slots_[slot_];
    const bool readsCount = slot.isList && !inList_;
    const PlyType type = readsCount ? slot.countType : slot.type;
    if (static_cast<std::size_t>(outEnd_ - outAt_) < 8) {
        handOver(out);
    }
    std::int64_t integer = 0;
    const char* const tokenEnd = token.data() + token.size();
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
    if (readsCount && integer < 0) {
        fail("list count " + shownToken(token) + " is negative");
    }
    // Only now does the value count as output; until this step outAt_ still points at its first
    // byte.
    outAt_ += asciiTypeBytes(type);
    advance(readsCount, integer);
}

// Moves past one value. A count of 3 opens the list and returns, and the third item brings
// itemsLeft_ to 0 and goes on to the next slot. A count of 0 falls through at once, so no item is
// expected. The count must already be known not to be negative, because it becomes unsigned here.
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

// Gives the number of bytes used, a carried token included. That is less than the input only when
// the element is finished: the separator after its last value is then left unread, and its line
// end uncounted.
std::size_t AsciiReaderCodec::convert(std::span<const std::uint8_t> input, OutputSink& out) {
    const std::uint8_t* const begin = input.data();
    const std::uint8_t* const end = begin + input.size();
    const std::uint8_t* at = begin;
    while (!finished()) {
        // The piece before ended inside a token. If this one starts with a separator, nothing is
        // added and the carried text is already the whole token.
        if (carrying_) {
            const std::uint8_t* tokenEnd = at;
            while (tokenEnd != end && byteKinds[*tokenEnd] == tokenByte) {
                ++tokenEnd;
            }
            const std::size_t more = static_cast<std::size_t>(tokenEnd - at);
            // Checked before appending, so carry_ never grows beyond maxAsciiToken however many
            // pieces a token spans.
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
            // Line ends are counted only when skipped, so an error in a token names the line the
            // token is on.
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
            // A number that touches the end of the piece is not accepted, as "12" may go on with
            // "34" in the next one. Here and in the other refused cases neither outAt_ nor at has
            // moved, so the slower path below reads the same token again and overwrites whatever
            // was stored.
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
        // Looks at one byte more than the limit at most: enough to tell a token that is too long
        // without scanning the rest of it.
        const std::uint8_t* const scanEnd =
            static_cast<std::size_t>(end - at) > maxAsciiToken ? at + maxAsciiToken + 1 : end;
        while (tokenEnd != scanEnd && byteKinds[*tokenEnd] == tokenByte) {
            ++tokenEnd;
        }
        if (static_cast<std::size_t>(tokenEnd - at) > maxAsciiToken) {
            fail("a value longer than " + std::to_string(maxAsciiToken) + " bytes");
        }
        // No separator was seen, so the token may continue in the next piece.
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
    return static_cast<std::size_t>(at - begin);
}

// The end of the input ends a token as a separator would, which lets a last line without a line
// end convert.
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

// Accepts blanks and empty lines after the body and throws at the first other byte, counting lines
// on the way so that the message names the right one.
void checkAsciiTail(std::span<const std::uint8_t> input, BodyPlace& place) {
    for (const std::uint8_t byte : input) {
        if (byteKinds[byte] == tokenByte) {
            throw PlyContentError("line " + std::to_string(place.headerLines + place.line) +
                                  ": values after the last element");
        }
        place.line += byteKinds[byte] == lineEndByte;
    }
}

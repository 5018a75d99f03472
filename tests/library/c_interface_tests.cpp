// The C interface as a C program sees it: every one-shot form and the
// streaming converter give the same bytes; each status comes with its side,
// file and errno; an older, shorter options structure still works; and a
// conversion killed half way leaves nothing in the output's folder.

#include "library_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace library_test;

// Lets ErrorHandle release an error through the library's own free function. The calls hand errors
// back as raw pointers, so each is wrapped as soon as the call returns; a failed ASSERT that
// leaves the test early then still frees it.
struct ErrorFree {
    void operator()(plyswap_error* error) const { plyswap_error_free(error); }
};
using ErrorHandle = std::unique_ptr<plyswap_error, ErrorFree>;

// The same for a report. A layout taken from the report is used only while the handle lives and is
// not freed by itself.
struct ReportFree {
    void operator()(plyswap_report* report) const { plyswap_report_free(report); }
};
using ReportHandle = std::unique_ptr<plyswap_report, ReportFree>;

// The structure starts uninitialised, so plyswap_options_init has to run before any field is set.
// The target is passed on unchecked, which lets the failure test ask for a target that does not
// exist.
plyswap_options optionsFor(int target) {
    plyswap_options options;
    plyswap_options_init(&options);
    options.target = target;
    return options;
}

// The reference form: the other forms are compared with what it returns. The library allocates the
// output, so the bytes are copied into a string and the block is given back with
// plyswap_bytes_free. The checks are EXPECT because a gtest ASSERT cannot be used in a function
// that returns a value.
std::string viaBytes(const std::string& input, const plyswap_options& options) {
    void* output = nullptr;
    std::size_t size = 0;
    plyswap_error* error = nullptr;
    EXPECT_EQ(plyswap_convert_bytes(input.data(), input.size(), &output, &size, &options, nullptr,
                                    &error),
              PLYSWAP_OK);
    // Taken over whatever the status was; a null error is fine, as unique_ptr does not call its
    // deleter for null.
    ErrorHandle kept(error);
    std::string made(static_cast<const char*>(output), size);
    plyswap_bytes_free(output);
    return made;
}

// Into a buffer of exactly the size the conversion asks for after a first
// try into too small a one.
std::string viaInto(const std::string& input, const plyswap_options& options) {
    std::size_t needed = 0;
    // A null buffer with no capacity is a way to ask for the size: the call fails with NO_ROOM but
    // still fills in needed, and the second call depends on that number.
    EXPECT_EQ(plyswap_convert_into(input.data(), input.size(), nullptr, 0, &needed, &options,
                                   nullptr, nullptr),
              PLYSWAP_ERROR_NO_ROOM);
    std::string made(needed, '\0');
    std::size_t written = 0;
    EXPECT_EQ(plyswap_convert_into(input.data(), input.size(), made.data(), made.size(), &written,
                                   &options, nullptr, nullptr),
              PLYSWAP_OK);
    // The size asked for must be exact and not an upper bound, or the string would end in zero
    // bytes the conversion never wrote.
    EXPECT_EQ(written, needed);
    return made;
}

// Grown 1 byte past what is needed each time, so that every room request
// makes the memory move.
std::string viaGrow(const std::string& input, const plyswap_options& options) {
    // The growing memory and its callback together. The callback is static because the C interface
    // takes a plain function pointer; the object comes back to it through the data pointer.
    struct Memory {
        std::string bytes;
        static void* grow(void* data, std::size_t used, std::size_t needed, std::size_t* capacity) {
            auto& self = *static_cast<Memory*>(data);
            // A request for 100 bytes gives 101, so the next request beyond 101 has to call again
            // and gets a new block.
            std::string larger(needed + 1, '\0');
            // Only the first used bytes hold output so far, and they must survive the move; the
            // rest of the new block stays zero.
            std::memcpy(larger.data(), self.bytes.data(), used);
            // After the swap the old block belongs to larger and is released on return, so the
            // library must go on with the returned pointer and not with the earlier one.
            self.bytes.swap(larger);
            *capacity = self.bytes.size();
            return self.bytes.data();
        }
    } memory;
    std::size_t written = 0;
    EXPECT_EQ(plyswap_convert_grow(input.data(), input.size(), &Memory::grow, &memory, &written,
                                   &options, nullptr, nullptr),
              PLYSWAP_OK);
    // The memory is longer than the output by at least the spare byte, so it is cut to the count
    // the call reported.
    return memory.bytes.substr(0, written);
}

// A write callback that collects the output in the string behind data. Returning 0 lets the
// conversion go on; refuseWrite below shows the other answer.
int appendTo(void* data, const void* bytes, std::size_t size) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), size);
    return 0;
}

// Fed in pieces of the given size; with a write callback or, without, read
// from the converter's output buffer after each piece.
std::string viaConverter(const std::string& input, const plyswap_options& options,
                         std::size_t piece, bool callback) {
    plyswap_converter* converter = nullptr;
    EXPECT_EQ(plyswap_converter_new(&options, &converter, nullptr), PLYSWAP_OK);
    std::string made;
    // Takes only half of the pending output, so that the buffer has to keep unread bytes across
    // later feeds. With 10 bytes pending it takes 5 and leaves 5; a single pending byte gives 1 /
    // 2 = 0 and stays. The pointer is asked for anew each time and the bytes are copied before
    // they are consumed.
    const auto drain = [&] {
        const void* bytes = nullptr;
        std::size_t size = 0;
        plyswap_converter_output(converter, &bytes, &size);
        made.append(static_cast<const char*>(bytes), size / 2);
        plyswap_converter_consume(converter, size / 2); // half now, half next time
    };
    // With a callback the same string receives both the callback's bytes and whatever drain finds.
    // The result is right only if nothing handed to the callback also stays in the buffer, since
    // such bytes would appear twice.
    plyswap_write_fn write = callback ? &appendTo : nullptr;
    for (std::size_t done = 0; done < input.size(); done += piece) {
        // The last piece may be shorter: 16 bytes in pieces of 7 are fed as 7, 7 and 2.
        const std::size_t length = std::min(piece, input.size() - done);
        EXPECT_EQ(
            plyswap_converter_feed(converter, input.data() + done, length, write, &made, nullptr),
            PLYSWAP_OK);
        drain();
    }
    EXPECT_EQ(plyswap_converter_finish(converter, write, &made, nullptr, nullptr), PLYSWAP_OK);
    // Halving alone never empties the buffer: 100 bytes left after the finish go as 50, then 25,
    // and the last 25 are taken whole below.
    drain();
    drain();
    const void* rest = nullptr;
    std::size_t restSize = 0;
    plyswap_converter_output(converter, &rest, &restSize);
    made.append(static_cast<const char*>(rest), restSize);
    plyswap_converter_free(converter);
    return made;
}

// Passes null for the report and the error, as a caller who wants only the status would.
std::string viaFiles(const std::string& input, const plyswap_options& options) {
    const ScratchFolder folder;
    writeWhole(folder / "in.ply", input);
    EXPECT_EQ(plyswap_convert_file((folder / "in.ply").c_str(), (folder / "out.ply").c_str(),
                                   &options, nullptr, nullptr),
              PLYSWAP_OK);
    return readWhole(folder / "out.ply");
}

// The descriptors stay the caller's: they are opened here, closed here after the conversion, and
// the output is read back by name only after that.
std::string viaDescriptors(const std::string& input, const plyswap_options& options) {
    const ScratchFolder folder;
    writeWhole(folder / "in.ply", input);
    const int from = ::open((folder / "in.ply").c_str(), O_RDONLY | O_CLOEXEC);
    // O_CREAT needs the mode argument. The folder is new, so there are no older contents to cut
    // off.
    const int to = ::open((folder / "out.ply").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(plyswap_convert_descriptors(from, to, &options, nullptr, nullptr), PLYSWAP_OK);
    ::close(from);
    ::close(to);
    return readWhole(folder / "out.ply");
}

TEST(CInterface, EveryFormGivesTheSameBytes) {
    const std::array<int, 5> targets{PLYSWAP_TARGET_FLIP, PLYSWAP_TARGET_LITTLE, PLYSWAP_TARGET_BIG,
                                     PLYSWAP_TARGET_ASCII, PLYSWAP_TARGET_BINARY};
    std::vector<Sample> samples = smallSamples();
    samples.push_back({"point cloud", bigPointCloud(20000)});
    using Form = std::function<std::string(const std::string&, const plyswap_options&)>;
    // The bytes form is missing from the list because it supplies the expected output.
    const std::vector<std::pair<const char*, Form>> forms = {
        {"into", viaInto},
        {"grow", viaGrow},
        {"files", viaFiles},
        {"descriptors", viaDescriptors},
        {"converter, 1-byte pieces, callback",
         [](const std::string& in, const plyswap_options& o) {
             // Pieces of one byte put a cut between every two bytes, so each header line and each
             // value of several bytes arrives split.
             return viaConverter(in, o, 1, true);
         }},
        {"converter, 7-byte pieces, buffer",
         [](const std::string& in, const plyswap_options& o) {
             // Seven shares no factor with value sizes of 2, 4 or 8, so the cuts wander through
             // the values: in a run of 4-byte values they fall after 3, then 2, then 1 of a
             // value's bytes.
             return viaConverter(in, o, 7, false);
         }},
        {"converter, 100 KiB pieces, callback",
         [](const std::string& in, const plyswap_options& o) {
             // An input of up to 102400 bytes goes in as a single piece; a longer one is cut at
             // that size.
             return viaConverter(in, o, 100 * 1024, true);
         }},
    };
    for (const Sample& sample : samples) {
        for (const int target : targets) {
            SCOPED_TRACE(sample.name + ", target " + std::to_string(target));
            const plyswap_options options = optionsFor(target);
            const std::string expected = viaBytes(sample.bytes, options);
            // Without this, forms that all produced nothing would count as agreeing.
            ASSERT_FALSE(expected.empty());
            for (const auto& [name, form] : forms) {
                // One feed call per byte would mean more than 100000 calls for such a sample. The
                // form is recognised by its name in the list, so the text "1-byte" there must stay
                // in step with this test.
                if (sample.bytes.size() > 100000 &&
                    std::string(name).find("1-byte") != std::string::npos) {
                    continue;
                }
                EXPECT_EQ(form(sample.bytes, options), expected) << name;
            }
        }
    }
}

TEST(CInterface, NamesSizesAndVersionComeFromTables) {
    EXPECT_STREQ(plyswap_version(), PLYSWAP_EXPECTED_VERSION);
    // The last two rows are codes that stand for no type: they give an empty name and size 0.
    // EXPECT_STREQ tells an empty string from null, so a null name would fail.
    const struct {
        int type;
        const char* name;
        int size;
    } types[] = {{PLYSWAP_TYPE_INT8, "int8", 1},
                 {PLYSWAP_TYPE_UINT8, "uint8", 1},
                 {PLYSWAP_TYPE_INT16, "int16", 2},
                 {PLYSWAP_TYPE_UINT16, "uint16", 2},
                 {PLYSWAP_TYPE_INT32, "int32", 4},
                 {PLYSWAP_TYPE_UINT32, "uint32", 4},
                 {PLYSWAP_TYPE_FLOAT32, "float32", 4},
                 {PLYSWAP_TYPE_FLOAT64, "float64", 8},
                 {8, "", 0},
                 {-1, "", 0}};
    for (const auto& type : types) {
        EXPECT_STREQ(plyswap_type_name(type.type), type.name);
        EXPECT_EQ(plyswap_type_size(type.type), type.size);
    }
    EXPECT_STREQ(plyswap_format_name(PLYSWAP_FORMAT_ASCII), "ascii");
    EXPECT_STREQ(plyswap_format_name(PLYSWAP_FORMAT_BINARY_LITTLE_ENDIAN), "binary_little_endian");
    EXPECT_STREQ(plyswap_format_name(PLYSWAP_FORMAT_BINARY_BIG_ENDIAN), "binary_big_endian");
    EXPECT_STREQ(plyswap_format_name(3), "");
}

// Any output offered is turned down; the nonzero return is what ends the conversion with
// PLYSWAP_ERROR_CALLBACK.
int refuseWrite(void*, const void*, std::size_t) {
    return 1;
}

int refuseProgress(const plyswap_progress*, void*) {
    return 1;
}

// For a growth callback the refusal is a null pointer, as its return value is the memory itself.
void* refuseGrowth(void*, std::size_t, std::size_t, std::size_t*) {
    return nullptr;
}

// One row of the failure table: a call and all that its error must say. The code is expected
// twice, as the returned status and in the error object.
struct StatusCase {
    const char* name;
    // Runs the call in the folder (in.ply holds a cube), giving its status
    // and error.
    std::function<int(const ScratchFolder&, plyswap_error**)> call;
    int code;
    int side;
    const char* file; // in the folder; "" for none
    // The errno of the failed system call, or 0 where the library itself refused.
    int errorNumber;
};

TEST(CInterface, EachFailureHasItsCodeSideFileAndErrno) {
    // This and the next two are static so that the lambdas without captures can use them too.
    static const std::string notPly = "not a PLY file\n";
    static const std::string big = bigPointCloud(400000); // past one progress step
    // Set before any conversion starts, so the call that gets it finds the stop already requested.
    static plyswap_stop_flag* const stopped = [] {
        plyswap_stop_flag* flag = plyswap_stop_flag_new();
        plyswap_stop_flag_set(flag, 1);
        return flag;
    }();
    // Returns a string by value; the temporary lives until the end of the full expression, so its
    // c_str() stays valid during the call it is passed to.
    const auto file = [](const ScratchFolder& f, const char* name) { return (f / name).string(); };
    const std::vector<StatusCase> cases = {
        {"not PLY",
         [](const ScratchFolder&, plyswap_error** e) {
             std::size_t written = 0;
             char out[64];
             return plyswap_convert_into(notPly.data(), notPly.size(), out, sizeof out, &written,
                                         nullptr, nullptr, e);
         },
         PLYSWAP_ERROR_FORMAT, PLYSWAP_SIDE_NONE, "", 0},
        {"missing input",
         [&](const ScratchFolder& f, plyswap_error** e) {
             return plyswap_convert_file(file(f, "missing.ply").c_str(), file(f, "out.ply").c_str(),
                                         nullptr, nullptr, e);
         },
         PLYSWAP_ERROR_SYSTEM, PLYSWAP_SIDE_INPUT, "missing.ply", ENOENT},
        {"output folder missing",
         [&](const ScratchFolder& f, plyswap_error** e) {
             // The errno is the same as for the missing input, so only the side and the file tell
             // the two apart.
             return plyswap_convert_file(file(f, "in.ply").c_str(), file(f, "no/out.ply").c_str(),
                                         nullptr, nullptr, e);
         },
         PLYSWAP_ERROR_SYSTEM, PLYSWAP_SIDE_OUTPUT, "no/out.ply", ENOENT},
        {"output is the input",
         [&](const ScratchFolder& f, plyswap_error** e) {
             // Refused by the library before any system error arises: a usage error with errno 0,
             // though it still names the file and the side.
             return plyswap_convert_file(file(f, "in.ply").c_str(), file(f, "in.ply").c_str(),
                                         nullptr, nullptr, e);
         },
         PLYSWAP_ERROR_USAGE, PLYSWAP_SIDE_OUTPUT, "in.ply", 0},
        {"unknown target",
         [&](const ScratchFolder& f, plyswap_error** e) {
             const plyswap_options options = optionsFor(5);
             return plyswap_convert_file(file(f, "in.ply").c_str(), file(f, "out.ply").c_str(),
                                         &options, nullptr, e);
         },
         PLYSWAP_ERROR_USAGE, PLYSWAP_SIDE_NONE, "", 0},
        {"no file name",
         [](const ScratchFolder&, plyswap_error** e) {
             return plyswap_convert_file(nullptr, "out.ply", nullptr, nullptr, e);
         },
         PLYSWAP_ERROR_USAGE, PLYSWAP_SIDE_NONE, "", 0},
        {"stop flag set",
         [&](const ScratchFolder& f, plyswap_error** e) {
             plyswap_options options = optionsFor(PLYSWAP_TARGET_FLIP);
             options.stop = stopped;
             return plyswap_convert_file(file(f, "in.ply").c_str(), file(f, "out.ply").c_str(),
                                         &options, nullptr, e);
         },
         PLYSWAP_ERROR_STOPPED, PLYSWAP_SIDE_NONE, "", 0},
        {"buffer too small",
         [](const ScratchFolder&, plyswap_error** e) {
             std::size_t written = 0;
             const std::string cube = smallSamples()[0].bytes;
             // Too small for certain: the cube's 8 vertices of three 4-byte floats alone take 96
             // bytes.
             char out[64];
             return plyswap_convert_into(cube.data(), cube.size(), out, sizeof out, &written,
                                         nullptr, nullptr, e);
         },
         PLYSWAP_ERROR_NO_ROOM, PLYSWAP_SIDE_OUTPUT, "", 0},
        {"write callback refuses",
         [](const ScratchFolder&, plyswap_error** e) {
             plyswap_converter* converter = nullptr;
             plyswap_converter_new(nullptr, &converter, nullptr);
             // The whole big input goes in with one feed, so the refusal has to come back from the
             // feed itself and not from a later finish.
             int status = plyswap_converter_feed(converter, big.data(), big.size(), &refuseWrite,
                                                 nullptr, e);
             // Ended: a further call is a usage error.
             if (plyswap_converter_feed(converter, big.data(), 1, nullptr, nullptr, nullptr) !=
                 PLYSWAP_ERROR_USAGE) {
                 // The lambda can report only one number, so a converter that still accepts calls
                 // is shown by spoiling the status.
                 status = -1;
             }
             // A converter that has ended by an error must still be freed by its owner.
             plyswap_converter_free(converter);
             return status;
         },
         PLYSWAP_ERROR_CALLBACK, PLYSWAP_SIDE_NONE, "", 0},
        {"progress callback refuses",
         [&](const ScratchFolder& f, plyswap_error** e) {
             writeWhole(f / "big.ply", big);
             plyswap_options options = optionsFor(PLYSWAP_TARGET_FLIP);
             options.progress = &refuseProgress;
             return plyswap_convert_file(file(f, "big.ply").c_str(), file(f, "out.ply").c_str(),
                                         &options, nullptr, e);
         },
         PLYSWAP_ERROR_CALLBACK, PLYSWAP_SIDE_NONE, "", 0},
        {"growth refused",
         [](const ScratchFolder&, plyswap_error** e) {
             std::size_t written = 0;
             // Unlike a fixed buffer that is too small, a refused growth counts as the callback's
             // failure and so has no side.
             return plyswap_convert_grow(big.data(), big.size(), &refuseGrowth, nullptr, &written,
                                         nullptr, nullptr, e);
         },
         PLYSWAP_ERROR_CALLBACK, PLYSWAP_SIDE_NONE, "", 0},
    };
    for (const StatusCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A new folder for each case, so the check of leftover names sees only what this case did.
        const ScratchFolder folder;
        writeWhole(folder / "in.ply", smallSamples()[0].bytes);
        // Starts as null, so a call that fails without giving an error is caught by the ASSERT
        // below, before the accessors are used.
        plyswap_error* raw = nullptr;
        const int status = test.call(folder, &raw);
        const ErrorHandle error(raw);
        EXPECT_EQ(status, test.code);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(plyswap_error_code(error.get()), test.code);
        EXPECT_EQ(plyswap_error_side(error.get()), test.side);
        EXPECT_EQ(plyswap_error_number(error.get()), test.errorNumber);
        // An empty name must not be joined to the folder, or the folder's own path would be
        // expected.
        const std::string expectedFile =
            std::string(test.file).empty() ? "" : (folder / test.file).string();
        EXPECT_EQ(plyswap_error_file(error.get()), expectedFile);
        EXPECT_STRNE(plyswap_error_message(error.get()), "");
        // Nothing is left beside what was there (and the big input).
        for (const std::string& name : folder.names()) {
            EXPECT_TRUE(name == "in.ply" || name == "big.ply") << name;
        }
    }
}

TEST(CInterface, AShorterOlderOptionsStructureIsReadAsFarAsItGoes) {
    const std::string cube = smallSamples()[0].bytes;
    plyswap_stop_flag* stop = plyswap_stop_flag_new();
    plyswap_stop_flag_set(stop, 1);
    plyswap_options options = optionsFor(PLYSWAP_TARGET_ASCII);
    options.stop = stop;
    // A caller whose structure ends before the stop field: the flag is not
    // its and is not looked at; the target is.
    options.size = offsetof(plyswap_options, stop);
    // The flag is set, so reading it would end the call with STOPPED. Equal ASCII output shows
    // both that the flag was left alone and that the target, which lies before it, was read.
    EXPECT_EQ(viaBytes(cube, options), viaBytes(cube, optionsFor(PLYSWAP_TARGET_ASCII)));
    // A size of nothing at all: every default.
    options.size = 0;
    // The ASCII target is still in the structure but now lies outside its stated size, so the
    // default applies, which is to flip.
    EXPECT_EQ(viaBytes(cube, options), viaBytes(cube, optionsFor(PLYSWAP_TARGET_FLIP)));
    options.size = sizeof options;
    std::size_t written = 0;
    // The counterpart: with the full size the same flag does stop the call. The stop is reported
    // although the null buffer would otherwise give NO_ROOM.
    EXPECT_EQ(plyswap_convert_into(cube.data(), cube.size(), nullptr, 0, &written, &options,
                                   nullptr, nullptr),
              PLYSWAP_ERROR_STOPPED);
    plyswap_stop_flag_free(stop);
}

TEST(CInterface, TheConverterKnowsTheLayoutOnceTheHeaderIsRead) {
    const std::string cube = smallSamples()[0].bytes;
    // The marker is 10 letters and a newline, so adding 11 gives the offset of the first byte of
    // the body.
    const std::size_t headerEnd = cube.find("end_header\n") + 11;
    plyswap_converter* converter = nullptr;
    ASSERT_EQ(plyswap_converter_new(nullptr, &converter, nullptr), PLYSWAP_OK);
    std::string out;
    // Everything but the header's last newline: until that byte arrives the header is not done and
    // the layout is null.
    ASSERT_EQ(
        plyswap_converter_feed(converter, cube.data(), headerEnd - 1, &appendTo, &out, nullptr),
        PLYSWAP_OK);
    EXPECT_EQ(plyswap_converter_header_done(converter), 0);
    EXPECT_EQ(plyswap_converter_layout(converter), nullptr);
    ASSERT_EQ(
        plyswap_converter_feed(converter, cube.data() + headerEnd - 1, 1, &appendTo, &out, nullptr),
        PLYSWAP_OK);
    // An ASSERT, because the calls below need a layout that is there.
    ASSERT_EQ(plyswap_converter_header_done(converter), 1);
    // Belongs to the converter: it is not freed here and is used only before
    // plyswap_converter_free.
    const plyswap_layout* layout = plyswap_converter_layout(converter);
    EXPECT_EQ(plyswap_layout_format(layout), PLYSWAP_FORMAT_BINARY_BIG_ENDIAN);
    // No options were given, so the default flip turns the big-endian input into little-endian
    // output.
    EXPECT_EQ(plyswap_converter_output_format(converter), PLYSWAP_FORMAT_BINARY_LITTLE_ENDIAN);
    ASSERT_EQ(plyswap_layout_element_count(layout), 2u);
    EXPECT_STREQ(plyswap_layout_element_name(layout, 0), "vertex");
    EXPECT_EQ(plyswap_layout_element_records(layout, 0), 8u);
    EXPECT_EQ(plyswap_layout_property_count(layout, 0), 3u);
    EXPECT_EQ(plyswap_layout_property_type(layout, 0, 0), PLYSWAP_TYPE_FLOAT32);
    EXPECT_EQ(plyswap_layout_property_is_list(layout, 1, 0), 1);
    EXPECT_EQ(plyswap_layout_property_count_type(layout, 1, 0), PLYSWAP_TYPE_UINT8);
    // For a list this is the type of its items; the type of the count in front of them is asked
    // for separately above.
    EXPECT_EQ(plyswap_layout_property_type(layout, 1, 0), PLYSWAP_TYPE_INT32);
    // Past the ends.
    EXPECT_EQ(plyswap_layout_element_name(layout, 2), nullptr);
    EXPECT_EQ(plyswap_layout_property_name(layout, 0, 3), nullptr);
    // The vertex has three properties, 0 to 2, so 3 is the first index past them. A name can be
    // null there; a type is a number, so -1 says there is none.
    EXPECT_EQ(plyswap_layout_property_type(layout, 0, 3), -1);
    // The body cut short: the finish says so, and the converter has ended.
    ASSERT_EQ(
        plyswap_converter_feed(converter, cube.data() + headerEnd, 5, &appendTo, &out, nullptr),
        PLYSWAP_OK);
    plyswap_error* raw = nullptr;
    // A vertex record is 3 x 4 = 12 bytes, so the 5 bytes end inside the second value of the first
    // record. The feed accepts them because more could follow; only the finish can tell that the
    // body is short.
    EXPECT_EQ(plyswap_converter_finish(converter, &appendTo, &out, nullptr, &raw),
              PLYSWAP_ERROR_FORMAT);
    const ErrorHandle error(raw);
    EXPECT_NE(std::string(plyswap_error_message(error.get())).find("vertex"), std::string::npos)
        << plyswap_error_message(error.get());
    plyswap_converter_free(converter);
}

TEST(CInterface, LayoutReadersAgreeAndTheReportDescribesTheConversion) {
    const ScratchFolder folder;
    const std::string cube = smallSamples()[0].bytes;
    writeWhole(folder / "in.ply", cube);
    plyswap_layout* fromFile = nullptr;
    plyswap_layout* fromBytes = nullptr;
    ASSERT_EQ(plyswap_read_layout_file((folder / "in.ply").c_str(), &fromFile, nullptr),
              PLYSWAP_OK);
    ASSERT_EQ(plyswap_read_layout_bytes(cube.data(), cube.size(), &fromBytes, nullptr), PLYSWAP_OK);
    plyswap_report* rawReport = nullptr;
    const plyswap_options ascii = optionsFor(PLYSWAP_TARGET_ASCII);
    ASSERT_EQ(plyswap_convert_file((folder / "in.ply").c_str(), (folder / "out.ply").c_str(),
                                   &ascii, &rawReport, nullptr),
              PLYSWAP_OK);
    const ReportHandle report(rawReport);
    // Lives inside the report, so unlike the two layouts read above it gets no
    // plyswap_layout_free.
    const plyswap_layout* reported = plyswap_report_layout(report.get());
    // The cast gives both entries one type, which the braced list needs, as fromBytes is not a
    // pointer to const.
    for (const plyswap_layout* layout : {static_cast<const plyswap_layout*>(fromBytes), reported}) {
        EXPECT_EQ(plyswap_layout_format(layout), plyswap_layout_format(fromFile));
        // An ASSERT, so that the loop's index is in range for both layouts.
        ASSERT_EQ(plyswap_layout_element_count(layout), plyswap_layout_element_count(fromFile));
        for (std::size_t e = 0; e < plyswap_layout_element_count(layout); ++e) {
            EXPECT_STREQ(plyswap_layout_element_name(layout, e),
                         plyswap_layout_element_name(fromFile, e));
            EXPECT_EQ(plyswap_layout_property_count(layout, e),
                      plyswap_layout_property_count(fromFile, e));
        }
    }
    EXPECT_EQ(plyswap_report_input_format(report.get()), PLYSWAP_FORMAT_BINARY_BIG_ENDIAN);
    EXPECT_EQ(plyswap_report_output_format(report.get()), PLYSWAP_FORMAT_ASCII);
    EXPECT_EQ(plyswap_report_bytes_read(report.get()), cube.size());
    // The count covers the header as well as the body, so it equals the size of the finished file.
    EXPECT_EQ(plyswap_report_bytes_written(report.get()), readWhole(folder / "out.ply").size());
    EXPECT_EQ(plyswap_report_copied_unchanged(report.get()), 0);
    EXPECT_EQ(plyswap_report_trailing_bytes_dropped(report.get()), 0u);
    plyswap_layout_free(fromFile);
    plyswap_layout_free(fromBytes);
}

// The child's progress callback: tells the parent the conversion is under
// way (its output open, part of it written), then waits to be killed.
int signalAndWait(const plyswap_progress*, void* data) {
    const int pipe = *static_cast<int*>(data);
    const char byte = 1;
    [[maybe_unused]] const ssize_t sent = ::write(pipe, &byte, 1);
    // pause returns after a handled signal, so it is called again; the callback must not return,
    // or the conversion would run on. SIGKILL cannot be handled and ends the process here.
    for (;;) {
        ::pause();
    }
}

TEST(CInterface, AConversionKilledHalfWayLeavesNothingInTheFolder) {
    const ScratchFolder inputs;
    const ScratchFolder outputs;
    writeWhole(inputs / "in.ply", bigPointCloud(600000)); // past two progress steps
    // The order matters, since both rounds share the outputs folder: the round that expects it
    // empty has to come before the one that puts a file there.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replacing a file" : "a new file");
        if (existing) {
            writeWhole(outputs / "out.ply", "old contents");
        }
        std::array<int, 2> pipe{};
        ASSERT_EQ(::pipe(pipe.data()), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe[0]);
            plyswap_options options = optionsFor(PLYSWAP_TARGET_FLIP);
            options.writer_thread = 0;
            options.progress = &signalAndWait;
            // Points into the child's own copy of the array, which stays alive because the child
            // never leaves this block.
            options.progress_data = &pipe[1];
            plyswap_convert_file((inputs / "in.ply").c_str(), (outputs / "out.ply").c_str(),
                                 &options, nullptr, nullptr);
            ::_exit(1); // not reached: the callback waits
        }
        ::close(pipe[1]);
        char byte = 0;
        // Blocks until the child is in the middle of the conversion. The parent has closed its own
        // write end, so if the child ends without sending, the read returns 0 and the test fails
        // instead of hanging.
        ASSERT_EQ(::read(pipe[0], &byte, 1), 1);
        ::close(pipe[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits until the killed child is really gone, so that the folder is not looked at while
        // it could still change.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Tells death by the signal from an ordinary exit, which would mean the conversion was not
        // interrupted.
        ASSERT_TRUE(WIFSIGNALED(status));
        if (existing) {
            // The old file must be the only name and keep its contents, so new output may not
            // reach that name before it is complete.
            EXPECT_EQ(outputs.names(), std::vector<std::string>{"out.ply"});
            EXPECT_EQ(readWhole(outputs / "out.ply"), "old contents");
        } else {
            // Stricter than a missing out.ply: a partial file under any other name would fail as
            // well.
            EXPECT_EQ(outputs.names(), std::vector<std::string>{});
        }
    }
}

} // namespace

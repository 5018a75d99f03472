// Every form of the API gives the same bytes, and the bytes plyswap-batch
// writes, for every target; the reports and layouts say what the file holds.

#include "library_support.h"
#include "stream_pipes.h"
#include "support/ply_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace library_test;
using plyswap::Target;
namespace fs = std::filesystem;

struct TargetCase {
    Target target;
    const char* name;
};

// The targets whose expected bytes are taken from batchOutput. Target::binary and Target::ascii
// are checked by other means in the tests below.
constexpr TargetCase batchTargets[] = {
    {Target::flip, "flip"}, {Target::little, "little"}, {Target::big, "big"}};

// Converts by way of two files in a scratch folder made for this call alone, so repeated calls can
// all use the names in.ply and out.ply. The report is handed out only if the caller passes a place
// for it.
std::string viaFile(const std::string& input, const plyswap::Options& options,
                    plyswap::Report* report = nullptr) {
    const ScratchFolder folder;
    writeWhole(folder / "in.ply", input);
    const plyswap::Report made =
        plyswap::convertFile(folder / "in.ply", folder / "out.ply", options);
    if (report != nullptr) {
        *report = made;
    }
    return readWhole(folder / "out.ply");
}

// For each sample and target, one expected output is made and the three forms (bytes, files,
// pipes) are each held against it, so a mismatch points at the form that strayed.
TEST(ConversionForms, EveryFormWritesWhatTheCommandLineWrites) {
    for (const Sample& sample : smallSamples()) {
        for (const TargetCase& target : batchTargets) {
            if (sample.name == "ascii" && target.target != Target::flip) {
                continue; // the command line copies text; these targets make binary
            }
            SCOPED_TRACE(sample.name + " to " + target.name);
            plyswap::Options options;
            options.target = target.target;
            const std::string expected = batchOutput(sample.bytes, target.target);
            EXPECT_EQ(textOf(plyswap::convertBytes(bytesOf(sample.bytes), options)), expected);
            EXPECT_EQ(viaFile(sample.bytes, options), expected);
            EXPECT_EQ(convertThroughPipes(sample.bytes, options).output, expected);
        }
    }
}

// The same cube is built in both byte orders by the fixtures, so each text serves as the expected
// output of the other and batchOutput is not needed.
TEST(ConversionForms, BinaryIsLittleAndFlipTurnsEachOrder) {
    using ply::Order;
    const std::string big =
        ply::meshHeader("format binary_big_endian 1.0", 8, 12) + ply::cubeBody(Order::big);
    const std::string little =
        ply::meshHeader("format binary_little_endian 1.0", 8, 12) + ply::cubeBody(Order::little);
    plyswap::Options options;
    // The options are still untouched here: these two lines pin down that the default target turns
    // big into little and little into big.
    EXPECT_EQ(textOf(plyswap::convertBytes(bytesOf(big), options)), little);
    EXPECT_EQ(textOf(plyswap::convertBytes(bytesOf(little), options)), big);
    options.target = Target::binary;
    EXPECT_EQ(textOf(plyswap::convertBytes(bytesOf(big), options)), little);
    // This is where binary and flip part: input that is already little-endian stays as it is,
    // while flip would have made it big-endian.
    EXPECT_EQ(textOf(plyswap::convertBytes(bytesOf(little), options)), little);
}

TEST(ConversionForms, ReportSaysWhatWasConverted) {
    // The expectations below rely on the first sample being the big-endian cube; reordering the
    // samples would break them.
    const std::string cube = smallSamples()[0].bytes;
    plyswap::Report report;
    const std::string out = viaFile(cube, {}, &report);
    EXPECT_EQ(report.inputFormat, plyswap::Format::binaryBigEndian);
    EXPECT_EQ(report.outputFormat, plyswap::Format::binaryLittleEndian);
    EXPECT_FALSE(report.copiedUnchanged);
    EXPECT_EQ(report.bytesRead, cube.size());
    EXPECT_EQ(report.bytesWritten, out.size());
    // An ASSERT, not an EXPECT, because the next lines index both elements and must not run if
    // there are fewer.
    ASSERT_EQ(report.elements.size(), 2u);
    EXPECT_EQ(report.elements[0].name, "vertex");
    EXPECT_EQ(report.elements[0].count, 8u);
    EXPECT_EQ(report.elements[1].properties.at(0).isList, true);
}

// Files larger than the writer's hold-back and threshold, so that the writer
// thread, the stream's release of held blocks and the kernel copy of an
// unchanged body all run; with and without lists.
TEST(ConversionForms, BigFilesAgreeAcrossForms) {
    const std::string cloud = bigPointCloud(300000);
    const std::string mesh = bigMesh(200000);
    // Looping over pointers avoids copying the large inputs and lets the trace tell cloud from
    // mesh by comparing addresses.
    for (const std::string* input : {&cloud, &mesh}) {
        for (const TargetCase& target : batchTargets) {
            SCOPED_TRACE(std::string(target.name) + (input == &cloud ? " cloud" : " mesh"));
            plyswap::Options options;
            options.target = target.target;
            const std::string expected = batchOutput(*input, target.target);
            plyswap::Report report;
            EXPECT_EQ(viaFile(*input, options, &report), expected);
            plyswap::Options alone = options;
            alone.writerThread = false; // the converting thread writes too
            // No report is passed, so the one checked below is still that of the first run, made
            // with the options as they were.
            EXPECT_EQ(viaFile(*input, alone), expected);
            // Both inputs are big-endian, so big is the one target of the three that leaves
            // nothing to swap.
            EXPECT_EQ(report.copiedUnchanged, target.target == Target::big);
            EXPECT_EQ(report.bytesWritten, expected.size());
            EXPECT_EQ(textOf(plyswap::convertBytes(bytesOf(*input), options)), expected);
            const StreamRun streamed = convertThroughPipes(*input, options);
            EXPECT_EQ(streamed.output, expected);
            EXPECT_EQ(streamed.report.bytesWritten, expected.size());
        }
    }
}

// Outputs several times the size of their input: the memory convertBytes
// fills is enlarged while converting, more than once, and keeps what was
// written before.
TEST(ConversionForms, BytesOutgrowingTheirInputAgreeWithFiles) {
    // Each row "0 0\n" takes 4 bytes as text and becomes two doubles, 16 bytes: about 800,000
    // bytes of input grow to about 3,200,000.
    std::string zeros = ply::header({"ply", "format ascii 1.0", "element vertex 200000",
                                     "property double x", "property double y", "end_header"});
    for (int v = 0; v < 200000; ++v) {
        zeros += "0 0\n";
    }
    const std::string cloud = bigPointCloud(100000);
    const std::pair<const std::string*, Target> cases[] = {{&cloud, Target::ascii},
                                                           {&zeros, Target::little}};
    for (const auto& [input, target] : cases) {
        SCOPED_TRACE(input == &cloud ? "binary to text" : "text to binary");
        plyswap::Options options;
        options.target = target;
        const std::string converted = textOf(plyswap::convertBytes(bytesOf(*input), options));
        // Guards the premise of the test: if the output were not more than twice the input, the
        // memory might no longer need to grow as described above.
        EXPECT_GT(converted.size(), 2 * input->size());
        // The file form is the yardstick here, since the command line copies text and so cannot
        // supply the binary made from it.
        EXPECT_EQ(converted, viaFile(*input, options));
    }
}

TEST(ConversionForms, UnchangedCopyStillChecksTheBody) {
    // Already big-endian, and short by one byte: the copy must not pass it.
    std::string cut = bigPointCloud(100000);
    cut.pop_back();
    const ScratchFolder folder;
    writeWhole(folder / "in.ply", cut);
    plyswap::Options options;
    options.target = Target::big;
    EXPECT_THROW(plyswap::convertFile(folder / "in.ply", folder / "out.ply", options),
                 plyswap::Error);
    // The failed conversion must leave neither out.ply nor a partly written file under another
    // name.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"in.ply"});
}

// From a memory file system to the scratch folder's: where the kernel will
// not copy between the two, the bytes go through memory all the same.
TEST(ConversionForms, UnchangedCopyCrossesFileSystems) {
    if (!fs::is_directory("/dev/shm")) {
        GTEST_SKIP() << "no memory file system";
    }
    const std::string cloud = bigPointCloud(100000);
    // /dev/shm is shared by the whole machine, so the process id keeps test programs running at
    // the same time off each other's input.
    const fs::path input = fs::path("/dev/shm") / ("plyswap-library-" + std::to_string(::getpid()));
    writeWhole(input, cloud);
    const ScratchFolder folder;
    plyswap::Options options;
    options.target = Target::big;
    const plyswap::Report report = plyswap::convertFile(input, folder / "out.ply", options);
    // The input lies outside the scratch folder and has to be removed by name. This comes before
    // the expectations, which need only the report and the output.
    fs::remove(input);
    EXPECT_TRUE(report.copiedUnchanged);
    EXPECT_EQ(readWhole(folder / "out.ply"), cloud);
}

TEST(ConversionForms, StreamConvertsFromWhereTheDescriptorStands) {
    const std::string cube = smallSamples()[0].bytes;
    const ScratchFolder folder;
    writeWhole(folder / "in.ply", "skip" + cube);
    const int input = ::open((folder / "in.ply").c_str(), O_RDONLY);
    const int output = ::open((folder / "out.ply").c_str(), O_WRONLY | O_CREAT, 0644);
    // Reading the four bytes of "skip" moves the descriptor to offset 4, where the PLY data
    // begins. A conversion that went back to the start of the file would meet "skip" instead of a
    // header.
    ASSERT_EQ(::read(input, std::array<char, 4>{}.data(), 4), 4);
    // The output likewise stands at offset 4, so the converted bytes must follow "kept" and not
    // overwrite it.
    ASSERT_EQ(::write(output, "kept", 4), 4);
    const plyswap::Report report = plyswap::convertStream(input, output);
    // Counts what the conversion itself read, without the four bytes taken before it.
    EXPECT_EQ(report.bytesRead, cube.size());
    // Neither descriptor was closed.
    EXPECT_EQ(::close(input), 0);
    EXPECT_EQ(::close(output), 0);
    EXPECT_EQ(readWhole(folder / "out.ply"), "kept" + batchOutput(cube, Target::flip));
}

TEST(Layouts, FileAndBytesReadTheHeaderAlone) {
    const std::string cube = smallSamples()[0].bytes;
    // A body that is not there at all: the header is all that is read.
    const std::string header =
        ply::header({"ply", "format binary_little_endian 1.0", "element vertex 1000000",
                     "property float x", "element face 5", "property list uchar int vertex_indices",
                     "end_header"}) +
        "xy";
    const ScratchFolder folder;
    writeWhole(folder / "header.ply", header);
    // The overload taking a path and the one taking bytes go through the same checks, so both must
    // give the same layout.
    for (const plyswap::Layout& layout :
         {plyswap::readLayout(folder / "header.ply"), plyswap::readLayout(bytesOf(header))}) {
        EXPECT_EQ(layout.format, plyswap::Format::binaryLittleEndian);
        ASSERT_EQ(layout.elements.size(), 2u);
        EXPECT_EQ(layout.elements[0].name, "vertex");
        EXPECT_EQ(layout.elements[0].count, 1000000u);
        EXPECT_EQ(layout.elements[0].properties.at(0).type, plyswap::Type::float32);
        // A list has two types: countType is that of the length before each list, type that of its
        // items. Here uchar is reported as uint8 and int as int32.
        const plyswap::Property& list = layout.elements[1].properties.at(0);
        EXPECT_TRUE(list.isList);
        EXPECT_EQ(list.countType, plyswap::Type::uint8);
        EXPECT_EQ(list.type, plyswap::Type::int32);
        EXPECT_EQ(list.name, "vertex_indices");
    }
    EXPECT_EQ(plyswap::readLayout(bytesOf(cube)).format, plyswap::Format::binaryBigEndian);
}

// Three different reasons to refuse: a first line that is not "ply", a header without end_header,
// and a property of the unknown type "quad".
TEST(Layouts, HeadersThatAreNotWholeAreErrors) {
    const std::string notPly = "solid cube\n";
    const std::string unended = "ply\nformat ascii 1.0\nelement vertex 1\n";
    const std::string unknownType =
        "ply\nformat ascii 1.0\nelement v 1\nproperty quad x\nend_header\n";
    for (const std::string* bytes : {&notPly, &unended, &unknownType}) {
        EXPECT_THROW(plyswap::readLayout(bytesOf(*bytes)), plyswap::Error) << *bytes;
    }
    const ScratchFolder folder;
    // Caught by hand instead of with EXPECT_THROW, because the error's code and side are checked
    // too. If nothing is thrown, ADD_FAILURE fails the test.
    try {
        plyswap::readLayout(folder / "missing.ply");
        ADD_FAILURE() << "a missing file has no layout";
    } catch (const plyswap::FileError& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_EQ(error.side(), plyswap::FileError::Side::input);
    }
}

TEST(Basics, VersionAndWords) {
    EXPECT_EQ(plyswap::version(), PLYSWAP_EXPECTED_VERSION);
    EXPECT_EQ(plyswap::formatName(plyswap::Format::binaryBigEndian), "binary_big_endian");
    EXPECT_EQ(plyswap::typeName(plyswap::Type::float64), "float64");
    EXPECT_EQ(plyswap::typeSize(plyswap::Type::float64), 8);
    EXPECT_EQ(plyswap::typeSize(plyswap::Type::uint16), 2);
}

// Feeds one cloud in small pieces, for a binary and for a text target. The joined output must
// equal that of convertBytes with the same options, wherever the pieces happen to end.
TEST(Converter, PiecesGiveWhatConvertBytesGivesAndTheLayoutComesWithTheHeader) {
    const std::string cloud = bigPointCloud(50000);
    for (const Target target : {Target::flip, Target::ascii}) {
        plyswap::Options options;
        options.target = target;
        plyswap::Converter converter(options);
        std::string out;
        // Appends, because the output may arrive over several calls, from feed and from finish
        // alike.
        const auto write = [&out](std::span<const std::uint8_t> bytes) {
            out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        };
        bool layoutSeen = false;
        for (std::size_t done = 0; done < cloud.size(); done += 777) {
            // The last piece is shorter, as substr stops at the end of the cloud. Each piece is a
            // temporary string gone after this statement, so the converter cannot go back to it
            // later.
            converter.feed(bytesOf(cloud.substr(done, 777)), write);
            // The layout is asked for only once headerDone says so, and only the first time;
            // layoutSeen later proves that this did happen.
            if (converter.headerDone() && !layoutSeen) {
                layoutSeen = true;
                EXPECT_EQ(converter.layout().elements.at(0).count, 50000u);
            }
        }
        // finish takes the callback too, so the output is compared only after it has returned.
        const plyswap::Report report = converter.finish(write);
        EXPECT_TRUE(layoutSeen);
        EXPECT_EQ(out, textOf(plyswap::convertBytes(bytesOf(cloud), options)));
        EXPECT_EQ(report.bytesRead, cloud.size());
        EXPECT_EQ(report.bytesWritten, out.size());
    }
}

// What a callback of the caller's throws comes back to the caller as it
// was, through the C functions, and the conversion keeps nothing.
TEST(Converter, ExceptionsOfTheCallersCallbacksComeBackWhole) {
    // A type of the test's own: EXPECT_THROW accepts it only if the exception arrives with its
    // type intact, not turned into an error of the library.
    struct Mine : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // The cloud must be large enough for feed to hand out output before finish is called;
    // otherwise the throwing callback would not run.
    const std::string cloud = bigPointCloud(400000);
    plyswap::Converter converter;
    EXPECT_THROW(
        converter.feed(bytesOf(cloud), [](std::span<const std::uint8_t>) { throw Mine("write"); }),
        Mine);
    // After a callback has thrown, the converter is spent: even a callback that does nothing gets
    // a UsageError, so a new converter is needed.
    EXPECT_THROW(converter.feed(bytesOf(cloud), [](std::span<const std::uint8_t>) {}),
                 plyswap::UsageError);

    const ScratchFolder folder;
    writeWhole(folder / "in.ply", cloud);
    plyswap::Options options;
    options.progress = [](const plyswap::Progress& progress) {
        // Throws only while input is still unread, so the expectations below also show that
        // progress is reported before the end, not just once everything is read.
        if (static_cast<std::int64_t>(progress.bytesRead) < progress.totalBytes) {
            throw Mine("progress");
        }
    };
    EXPECT_THROW(plyswap::convertFile(folder / "in.ply", folder / "out.ply", options), Mine);
    EXPECT_THROW(plyswap::convertBytes(bytesOf(cloud), options), Mine);
    // The exception from the progress callback stopped convertFile midway, and still no output or
    // temporary file may remain beside the input.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"in.ply"});
}

} // namespace

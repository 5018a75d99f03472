// The C interface's plain parts: the version, the names and sizes of the
// format's words, errors, stop flags, options, layouts and reports.

#include "library/c_objects.h"

#include "engine/pump/pump_fault.h"
#include "engine/stream/element_codec.h"
#include "version/plyswap_version.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <new>
#include <string_view>
#include <system_error>

namespace {

struct TypeFacts {
    const char* name;
    int size;
};

// In the order of the PLYSWAP_TYPE_ values, which is also PlyType's.
constexpr std::array<TypeFacts, 8> typeTable{{{"int8", 1},
                                              {"uint8", 1},
                                              {"int16", 2},
                                              {"uint16", 2},
                                              {"int32", 4},
                                              {"uint32", 4},
                                              {"float32", 4},
                                              {"float64", 8}}};

// In the order of the PLYSWAP_FORMAT_ values.
constexpr std::array<const char*, 3> formatNames{"ascii", "binary_little_endian",
                                                 "binary_big_endian"};

// In the order of the PLYSWAP_TARGET_ values.
constexpr std::array<StreamTarget, 5> targetTable{StreamTarget::flip, StreamTarget::little,
                                                  StreamTarget::big, StreamTarget::ascii,
                                                  StreamTarget::little};

// Given when the error object itself cannot be allocated; never freed.
plyswap_error outOfMemory{PLYSWAP_ERROR_NO_MEMORY, PLYSWAP_SIDE_NONE, ENOMEM, "out of memory", ""};

// The pointer leads into the layout itself, so it lasts no longer than the layout does.
const PlyElement* elementAt(const plyswap_layout* layout, std::size_t element) {
    if (layout == nullptr || element >= layout->elements.size()) {
        return nullptr;
    }
    return &layout->elements[element];
}

const PlyProperty* propertyAt(const plyswap_layout* layout, std::size_t element,
                              std::size_t property) {
    const PlyElement* found = elementAt(layout, element);
    if (found == nullptr || property >= found->properties.size()) {
        return nullptr;
    }
    return &found->properties[property];
}

// The stop flag is a std::atomic<bool>, as the C++ interface passes it.
static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free);

// The caller's handle is the address of the atomic that plyswap_stop_flag_new made, so the cast
// just restores its real type. A null handle stays null, which is how readOptions passes on that
// no flag was given.
std::atomic<bool>* flagOf(plyswap_stop_flag* flag) {
    return reinterpret_cast<std::atomic<bool>*>(flag);
}

const std::atomic<bool>* flagOf(const plyswap_stop_flag* flag) {
    return reinterpret_cast<const std::atomic<bool>*>(flag);
}

} // namespace

namespace plyswap::library {

// Starts from the defaults of CallSettings and overwrites just the fields that the caller's
// structure covers, so a shorter plyswap_options still works. The size field is read before any
// other, so the caller must set it.
CallSettings readOptions(const plyswap_options* options) {
    CallSettings settings;
    if (options == nullptr) {
        return settings;
    }
    // A field is the caller's when its structure is long enough to hold it.
    const auto has = [options](std::size_t offset, std::size_t size) {
        // The field must fit whole: one of 4 bytes at offset 8 needs a size of at least 12, and a
        // size of 11 leaves the default in place.
        return options->size >= offset + size;
    };
#define PLYSWAP_HAS(field) has(offsetof(plyswap_options, field), sizeof(options->field))
    if (PLYSWAP_HAS(target)) {
        // Numbers 0 to 4 have an entry in targetTable. The sign is tested before the cast, which
        // would turn a negative number into a huge index.
        if (options->target < 0 ||
            static_cast<std::size_t>(options->target) >= targetTable.size()) {
            throw UsageFault("unknown target " + std::to_string(options->target));
        }
        settings.target = targetTable[static_cast<std::size_t>(options->target)];
    }
    if (PLYSWAP_HAS(sync)) {
        settings.sync = options->sync != 0;
    }
    if (PLYSWAP_HAS(replace_input)) {
        settings.replaceInput = options->replace_input != 0;
    }
    if (PLYSWAP_HAS(writer_thread)) {
        settings.writerThread = options->writer_thread != 0;
    }
    // The callback and its data are taken together or not at all, so the callback cannot run with
    // a data pointer the caller had no field for.
    if (PLYSWAP_HAS(progress) && PLYSWAP_HAS(progress_data)) {
        settings.progress = options->progress;
        settings.progressData = options->progress_data;
    }
    if (PLYSWAP_HAS(stop)) {
        settings.stop = flagOf(options->stop);
    }
#undef PLYSWAP_HAS
    return settings;
}

// Maps value by value instead of casting, so the order of PlyFormat need not match the public
// numbers. An unknown format is reported as little endian.
int publicFormat(PlyFormat format) {
    switch (format) {
    case PlyFormat::ascii:
        return PLYSWAP_FORMAT_ASCII;
    case PlyFormat::binaryBigEndian:
        return PLYSWAP_FORMAT_BINARY_BIG_ENDIAN;
    case PlyFormat::binaryLittleEndian:
    case PlyFormat::unknown:
        break;
    }
    return PLYSWAP_FORMAT_BINARY_LITTLE_ENDIAN;
}

void fillLayout(plyswap_layout& made, const PlyLayout& layout) {
    made.format = publicFormat(layout.format);
    made.elements = layout.elements;
}

// The layout describes the input, so the output format has to be passed separately.
std::unique_ptr<plyswap_report> makeReport(const PlyLayout& layout, PlyFormat outputFormat,
                                           const PumpFigures& figures, bool copiedUnchanged,
                                           std::uint64_t trailingBytesDropped) {
    auto report = std::make_unique<plyswap_report>();
    report->inputFormat = publicFormat(layout.format);
    report->outputFormat = publicFormat(outputFormat);
    fillLayout(report->layout, layout);
    report->bytesRead = figures.bytesRead;
    report->bytesWritten = figures.bytesWritten;
    report->copiedUnchanged = copiedUnchanged;
    report->trailingBytesDropped = trailingBytesDropped;
    return report;
}

plyswap_progress publicProgress(const PumpFigures& figures) {
    return {figures.bytesRead, figures.bytesWritten, figures.totalBytes};
}

// Without a callback the result is an empty function, which must be tested before it is called, as
// plyswap_converter_feed does. The lambda keeps its own copy of the settings and does not depend
// on the argument's lifetime.
std::function<void(const PumpFigures&)> pumpProgress(const CallSettings& settings) {
    if (settings.progress == nullptr) {
        return {};
    }
    return [settings](const PumpFigures& figures) {
        const plyswap_progress told = publicProgress(figures);
        // A non-zero answer counts as a failure and reaches the caller as PLYSWAP_ERROR_CALLBACK
        // by way of describe. The figures live on the stack, so the callback must not keep the
        // pointer.
        if (settings.progress(&told, settings.progressData) != 0) {
            throw CallbackFailed();
        }
    };
}

// The callback's answer is ignored, so it cannot turn the conversion into a failure at this point.
// Because of noexcept, an exception leaving the callback would end the program.
void finalProgress(const CallSettings& settings, const PumpFigures& figures) noexcept {
    if (settings.progress != nullptr) {
        const plyswap_progress told = publicProgress(figures);
        settings.progress(&told, settings.progressData);
    }
}

void checkStop(const CallSettings& settings) {
    // Relaxed order is enough because the flag's own value is all that is needed; no other data is
    // passed along with it.
    if (settings.stop != nullptr && settings.stop->load(std::memory_order_relaxed)) {
        throw PumpStopped();
    }
}

namespace {

// Must run while an exception is being handled: the bare throw raises that exception again so that
// the handlers can sort it by type, and with none in flight it would end the program. Handlers are
// tried from the top, so the one for std::exception has to stay below those for classes derived
// from it, such as std::bad_alloc and std::system_error.
plyswap_error describe(const FileNames& names) {
    try {
        throw;
    } catch (const PlyContentError& error) {
        return {PLYSWAP_ERROR_FORMAT, PLYSWAP_SIDE_NONE, 0, error.what(), ""};
    } catch (const PumpFault& fault) {
        const bool input = fault.side() == PumpSide::input;
        const std::string& file = input ? names.input : names.output;
        // If what() gives "read" and the input is named a.ply, the message is "cannot read
        // 'a.ply'"; without a name it is "cannot read the input".
        std::string what = std::string("cannot ") + fault.what() + " ";
        what += file.empty() ? std::string(input ? "the input" : "the output") : "'" + file + "'";
        return {PLYSWAP_ERROR_SYSTEM, input ? PLYSWAP_SIDE_INPUT : PLYSWAP_SIDE_OUTPUT,
                fault.error(), what, file};
    } catch (const PumpStopped&) {
        return {PLYSWAP_ERROR_STOPPED, PLYSWAP_SIDE_NONE, 0, "stopped", ""};
    } catch (const UsageFault& fault) {
        // The last branch makes a new string, so the whole expression is a temporary, which the
        // reference keeps alive until the handler ends.
        const std::string& file = fault.side() == PLYSWAP_SIDE_INPUT    ? names.input
                                  : fault.side() == PLYSWAP_SIDE_OUTPUT ? names.output
                                                                        : std::string();
        return {PLYSWAP_ERROR_USAGE, fault.side(), 0, fault.what(), file};
    } catch (const CallbackFailed& failed) {
        return {PLYSWAP_ERROR_CALLBACK, PLYSWAP_SIDE_NONE, 0, failed.what(), ""};
    } catch (const NoRoom& full) {
        return {PLYSWAP_ERROR_NO_ROOM, PLYSWAP_SIDE_OUTPUT, 0, full.what(), ""};
    } catch (const std::bad_alloc&) {
        // The code in this copy makes failedWith hand out the static object instead of allocating
        // again.
        return outOfMemory;
    } catch (const std::system_error& error) {
        // A thread the conversion could not start, and the like.
        return {PLYSWAP_ERROR_SYSTEM, PLYSWAP_SIDE_NONE, error.code().value(), error.what(), ""};
    } catch (const std::exception& error) {
        return {PLYSWAP_ERROR_SYSTEM, PLYSWAP_SIDE_NONE, EIO, error.what(), ""};
    } catch (...) {
        return {PLYSWAP_ERROR_SYSTEM, PLYSWAP_SIDE_NONE, EIO, "unknown failure", ""};
    }
}

} // namespace

// Turns the exception being handled into a code and, when error is not null, an object the caller
// releases with plyswap_error_free.
int failedWith(plyswap_error** error, const FileNames& names) noexcept {
    try {
        plyswap_error made = describe(names);
        const int code = made.code;
        if (error != nullptr) {
            *error =
                code == PLYSWAP_ERROR_NO_MEMORY ? &outOfMemory : new plyswap_error(std::move(made));
        }
        return code;
    } catch (...) {
        // Building the message or the error object can itself run out of memory. The static object
        // needs no allocation, so this path cannot throw and the noexcept holds.
        if (error != nullptr) {
            *error = &outOfMemory;
        }
        return PLYSWAP_ERROR_NO_MEMORY;
    }
}

} // namespace plyswap::library

extern "C" {

const char* plyswap_version(void) {
    return plyswapVersion;
}

// A number out of range, such as the -1 that plyswap_layout_format gives for a null layout, yields
// an empty string and not null.
const char* plyswap_format_name(int format) {
    return format >= 0 && static_cast<std::size_t>(format) < formatNames.size()
               ? formatNames[static_cast<std::size_t>(format)]
               : "";
}

const char* plyswap_type_name(int type) {
    return type >= 0 && static_cast<std::size_t>(type) < typeTable.size()
               ? typeTable[static_cast<std::size_t>(type)].name
               : "";
}

// The smallest size in the table is 1, so 0 can only mean an unknown type number.
int plyswap_type_size(int type) {
    return type >= 0 && static_cast<std::size_t>(type) < typeTable.size()
               ? typeTable[static_cast<std::size_t>(type)].size
               : 0;
}

int plyswap_error_code(const plyswap_error* error) {
    return error != nullptr ? error->code : PLYSWAP_OK;
}

// The text belongs to the error object and goes away with it.
const char* plyswap_error_message(const plyswap_error* error) {
    return error != nullptr ? error->message.c_str() : "";
}

int plyswap_error_side(const plyswap_error* error) {
    return error != nullptr ? error->side : PLYSWAP_SIDE_NONE;
}

const char* plyswap_error_file(const plyswap_error* error) {
    return error != nullptr ? error->file.c_str() : "";
}

int plyswap_error_number(const plyswap_error* error) {
    return error != nullptr ? error->errorNumber : 0;
}

void plyswap_error_free(plyswap_error* error) {
    // The static object did not come from new, so deleting it would be undefined behaviour, and
    // several callers may hold it at once.
    if (error != &outOfMemory) {
        delete error;
    }
}

// The nothrow form keeps an exception from leaving through the C interface; null means there was
// no memory.
plyswap_stop_flag* plyswap_stop_flag_new(void) {
    return reinterpret_cast<plyswap_stop_flag*>(new (std::nothrow) std::atomic<bool>(false));
}

// The flag must not be null. A conversion notices the change at its next checkStop.
void plyswap_stop_flag_set(plyswap_stop_flag* flag, int value) {
    flagOf(flag)->store(value != 0);
}

int plyswap_stop_flag_get(const plyswap_stop_flag* flag) {
    return flagOf(flag)->load() ? 1 : 0;
}

// A converter keeps this pointer in its settings and reads it on every feed and finish it runs, so
// the flag must outlive that use. Null is allowed, as delete ignores it.
void plyswap_stop_flag_free(plyswap_stop_flag* flag) {
    delete flagOf(flag);
}

int plyswap_layout_format(const plyswap_layout* layout) {
    return layout != nullptr ? layout->format : -1;
}

size_t plyswap_layout_element_count(const plyswap_layout* layout) {
    return layout != nullptr ? layout->elements.size() : 0;
}

const char* plyswap_layout_element_name(const plyswap_layout* layout, size_t element) {
    const PlyElement* found = elementAt(layout, element);
    return found != nullptr ? found->name.c_str() : nullptr;
}

uint64_t plyswap_layout_element_records(const plyswap_layout* layout, size_t element) {
    const PlyElement* found = elementAt(layout, element);
    return found != nullptr ? found->count : 0;
}

size_t plyswap_layout_property_count(const plyswap_layout* layout, size_t element) {
    const PlyElement* found = elementAt(layout, element);
    return found != nullptr ? found->properties.size() : 0;
}

const char* plyswap_layout_property_name(const plyswap_layout* layout, size_t element,
                                         size_t property) {
    const PlyProperty* found = propertyAt(layout, element, property);
    return found != nullptr ? found->name.c_str() : nullptr;
}

// The engine's PlyType lists the types in the order of PLYSWAP_TYPE_.
int plyswap_layout_property_type(const plyswap_layout* layout, size_t element, size_t property) {
    const PlyProperty* found = propertyAt(layout, element, property);
    return found != nullptr ? static_cast<int>(found->type) : -1;
}

// A missing property answers 0 just like one that is not a list, so check the index against
// plyswap_layout_property_count first.
int plyswap_layout_property_is_list(const plyswap_layout* layout, size_t element, size_t property) {
    const PlyProperty* found = propertyAt(layout, element, property);
    return found != nullptr && found->isList ? 1 : 0;
}

// Gives the stored count type whether or not the property is a list, so ask
// plyswap_layout_property_is_list first; -1 means the property is missing.
int plyswap_layout_property_count_type(const plyswap_layout* layout, size_t element,
                                       size_t property) {
    const PlyProperty* found = propertyAt(layout, element, property);
    return found != nullptr ? static_cast<int>(found->countType) : -1;
}

// Only for a layout the caller owns. One from plyswap_report_layout or plyswap_converter_layout
// belongs to its report or converter and must not be passed here.
void plyswap_layout_free(plyswap_layout* layout) {
    delete layout;
}

// The report getters need a real report; unlike the layout getters they have no answer for null.
int plyswap_report_input_format(const plyswap_report* report) {
    return report->inputFormat;
}

int plyswap_report_output_format(const plyswap_report* report) {
    return report->outputFormat;
}

// Points into the report, so it is valid until plyswap_report_free.
const plyswap_layout* plyswap_report_layout(const plyswap_report* report) {
    return &report->layout;
}

uint64_t plyswap_report_bytes_read(const plyswap_report* report) {
    return report->bytesRead;
}

uint64_t plyswap_report_bytes_written(const plyswap_report* report) {
    return report->bytesWritten;
}

int plyswap_report_copied_unchanged(const plyswap_report* report) {
    return report->copiedUnchanged ? 1 : 0;
}

uint64_t plyswap_report_trailing_bytes_dropped(const plyswap_report* report) {
    return report->trailingBytesDropped;
}

void plyswap_report_free(plyswap_report* report) {
    delete report;
}

} // extern "C"

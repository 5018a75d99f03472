/* plyswap: converts PLY files (meshes and point clouds) between their
 * encodings, exactly: binary of either byte order and ASCII.
 *
 * This is the library's C interface (C99 or later, or C++), the only one the
 * shared library exports: plain functions, opaque handles and one options
 * structure whose first field is its own size, so that a program built
 * against an older header keeps working with a newer library of the same
 * major version. Compiled as C++, this header also gives the C++ interface
 * (namespace plyswap, see plyswap.hpp), written inline over these functions;
 * define PLYSWAP_C_ONLY before including it to have the C part alone.
 *
 * Every function works on the calling thread and keeps no state between
 * calls, so that any number of threads may convert different files at once.
 * The library installs no signal handler, prints nothing and never ends the
 * process.
 *
 * Failures: every function that can fail returns a status (PLYSWAP_OK, or one
 * of the PLYSWAP_ERROR_ codes) and, when its last argument is not NULL,
 * stores there an error object with the details (message, failing side, file
 * name, errno), which the caller frees with plyswap_error_free. On success
 * that argument is left as it was. */
#ifndef PLYSWAP_PLYSWAP_H
#define PLYSWAP_PLYSWAP_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(PLYSWAP_BUILDING_LIBRARY)
#define PLYSWAP_API __attribute__((visibility("default")))
#else
#define PLYSWAP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Values ------------------------------------------------------------ */

/* What a conversion makes of a file. FLIP turns each binary byte order into
 * the other (an ASCII file is copied unchanged); LITTLE and BIG give binary
 * of that order; BINARY is LITTLE; ASCII gives the text encoding. A file
 * already in the encoding asked for is copied unchanged. */
enum {
    PLYSWAP_TARGET_FLIP = 0,
    PLYSWAP_TARGET_LITTLE = 1,
    PLYSWAP_TARGET_BIG = 2,
    PLYSWAP_TARGET_ASCII = 3,
    PLYSWAP_TARGET_BINARY = 4
};

/* The encoding of a file's body, as its header's format line names it. */
enum {
    PLYSWAP_FORMAT_ASCII = 0,
    PLYSWAP_FORMAT_BINARY_LITTLE_ENDIAN = 1,
    PLYSWAP_FORMAT_BINARY_BIG_ENDIAN = 2
};

/* The value types of the format, each with its sized name. */
enum {
    PLYSWAP_TYPE_INT8 = 0,
    PLYSWAP_TYPE_UINT8 = 1,
    PLYSWAP_TYPE_INT16 = 2,
    PLYSWAP_TYPE_UINT16 = 3,
    PLYSWAP_TYPE_INT32 = 4,
    PLYSWAP_TYPE_UINT32 = 5,
    PLYSWAP_TYPE_FLOAT32 = 6,
    PLYSWAP_TYPE_FLOAT64 = 7
};

/* The statuses the functions return. */
enum {
    PLYSWAP_OK = 0,
    /* The input is not a PLY file this library can convert; the message
     * says what and where ("header line 5: unknown type 'quad'"). */
    PLYSWAP_ERROR_FORMAT = 1,
    /* A system call failed on one of the files: errno, side and file name
     * in the error object. */
    PLYSWAP_ERROR_SYSTEM = 2,
    /* The stop flag was set; nothing was kept. */
    PLYSWAP_ERROR_STOPPED = 3,
    /* The call itself is wrong: a NULL where something is needed, an
     * unknown target, the output being the input without replace_input, a
     * converter used after a failure or after finish. */
    PLYSWAP_ERROR_USAGE = 4,
    /* Memory ran out. */
    PLYSWAP_ERROR_NO_MEMORY = 5,
    /* The caller's buffer is too small for the output (plyswap_convert_into);
     * the size needed is given back. */
    PLYSWAP_ERROR_NO_ROOM = 6,
    /* A callback of the caller's (progress, write, grow) reported a
     * failure. */
    PLYSWAP_ERROR_CALLBACK = 7
};

/* Which of a conversion's two ends an error concerns. */
enum { PLYSWAP_SIDE_NONE = 0, PLYSWAP_SIDE_INPUT = 1, PLYSWAP_SIDE_OUTPUT = 2 };

/* The library's version, as the programs print it ("2.0.0"). */
PLYSWAP_API const char* plyswap_version(void);
/* "ascii", "binary_little_endian", "binary_big_endian"; "" for another
 * value. */
PLYSWAP_API const char* plyswap_format_name(int format);
/* The sized name: "int8", "uint8", ..., "float64"; "" for another value. */
PLYSWAP_API const char* plyswap_type_name(int type);
/* Bytes a value of the type takes in a binary body: 1, 2, 4 or 8; 0 for
 * another value. */
PLYSWAP_API int plyswap_type_size(int type);

/* ---- Errors ------------------------------------------------------------ */

typedef struct plyswap_error plyswap_error;

/* One of the PLYSWAP_ERROR_ codes. */
PLYSWAP_API int plyswap_error_code(const plyswap_error* error);
/* The message, as plyswap-batch would print it after the file's name; for
 * PLYSWAP_ERROR_SYSTEM, what could not be done and to which file ("cannot
 * open 'in.ply'"), the system's reason being strerror of
 * plyswap_error_number. */
PLYSWAP_API const char* plyswap_error_message(const plyswap_error* error);
/* PLYSWAP_SIDE_INPUT or PLYSWAP_SIDE_OUTPUT for a failed system call or a
 * usage error about one file, PLYSWAP_SIDE_NONE otherwise. */
PLYSWAP_API int plyswap_error_side(const plyswap_error* error);
/* The file of that side as the caller named it; "" for a descriptor or
 * memory. */
PLYSWAP_API const char* plyswap_error_file(const plyswap_error* error);
/* The errno of a failed system call; 0 for the other codes. */
PLYSWAP_API int plyswap_error_number(const plyswap_error* error);
/* Frees the error; NULL is allowed. */
PLYSWAP_API void plyswap_error_free(plyswap_error* error);

/* ---- Stop flag and progress -------------------------------------------- */

/* A flag that stops a conversion at its next buffer when set. It is a
 * one-byte lock-free atomic boolean: C11's atomic_bool and C++'s
 * std::atomic<bool> are such a flag and may be given by a cast; without
 * them plyswap_stop_flag_new makes one. */
typedef struct plyswap_stop_flag plyswap_stop_flag;

PLYSWAP_API plyswap_stop_flag* plyswap_stop_flag_new(void);
/* Sets (non-zero) or clears the flag. Safe from any thread and from a
 * signal handler. */
PLYSWAP_API void plyswap_stop_flag_set(plyswap_stop_flag* flag, int value);
PLYSWAP_API int plyswap_stop_flag_get(const plyswap_stop_flag* flag);
PLYSWAP_API void plyswap_stop_flag_free(plyswap_stop_flag* flag);

/* How far a conversion has come. total_bytes is the input's size, or -1
 * when it is not known (a pipe). Fields may be added at the end. */
typedef struct plyswap_progress {
    uint64_t bytes_read;
    uint64_t bytes_written;
    int64_t total_bytes;
} plyswap_progress;

/* Called now and then (about every few MiB) from the converting thread, and
 * once more when a one-shot conversion ends, successful or not. Returns 0
 * to go on, non-zero to end the conversion with PLYSWAP_ERROR_CALLBACK
 * (the last call's answer is not looked at). */
typedef int (*plyswap_progress_fn)(const plyswap_progress* progress, void* data);

/* ---- Options ----------------------------------------------------------- */

/* Set size to sizeof(plyswap_options) (plyswap_options_init does, with the
 * defaults): the library reads only the fields that size covers and takes
 * the defaults for the others. A NULL options pointer means the defaults. */
typedef struct plyswap_options {
    size_t size;
    /* A PLYSWAP_TARGET_ value; default FLIP. */
    int target;
    /* Non-zero: the output is written to the disk (fsync of the file, then
     * of its folder) before plyswap_convert_file returns. Default 0. */
    int sync;
    /* Non-zero: plyswap_convert_file may be given the input itself as the
     * output, which is then replaced, by a rename, once its conversion is
     * complete (and synced, whatever sync says). Otherwise that is a
     * PLYSWAP_ERROR_USAGE. Default 0. */
    int replace_input;
    /* Non-zero: a conversion of files or descriptors may use a second
     * thread of its own, which reads a regular file's input ahead (or, for
     * other inputs and text, writes the output) while it converts, where
     * that pays (never on one processor, nor for a small input), and
     * spread a text (ASCII) conversion over the processors the process may
     * use. A caller that converts several files at once, each on a thread
     * of its own, turns it off: each conversion then keeps to its thread.
     * Default 1. */
    int writer_thread;
    /* Default NULL: no progress. */
    plyswap_progress_fn progress;
    void* progress_data;
    /* Default NULL: no stop. */
    const plyswap_stop_flag* stop;
} plyswap_options;

static inline void plyswap_options_init(plyswap_options* options) {
    memset(options, 0, sizeof *options);
    options->size = sizeof *options;
    options->target = PLYSWAP_TARGET_FLIP;
    options->writer_thread = 1;
}

/* ---- Layout and report -------------------------------------------------- */

/* What a header says: the body's encoding and its elements in header order,
 * each with its record count and properties. Indexes past the ends give
 * NULL, 0 or -1. */
typedef struct plyswap_layout plyswap_layout;

PLYSWAP_API int plyswap_layout_format(const plyswap_layout* layout);
PLYSWAP_API size_t plyswap_layout_element_count(const plyswap_layout* layout);
PLYSWAP_API const char* plyswap_layout_element_name(const plyswap_layout* layout, size_t element);
/* The element's records, as the header counts them. */
PLYSWAP_API uint64_t plyswap_layout_element_records(const plyswap_layout* layout, size_t element);
PLYSWAP_API size_t plyswap_layout_property_count(const plyswap_layout* layout, size_t element);
PLYSWAP_API const char* plyswap_layout_property_name(const plyswap_layout* layout, size_t element,
                                                     size_t property);
/* The value's type, or each item's for a list. */
PLYSWAP_API int plyswap_layout_property_type(const plyswap_layout* layout, size_t element,
                                             size_t property);
/* Non-zero for a list. */
PLYSWAP_API int plyswap_layout_property_is_list(const plyswap_layout* layout, size_t element,
                                                size_t property);
/* A list's count type; PLYSWAP_TYPE_UINT8 for a plain value. */
PLYSWAP_API int plyswap_layout_property_count_type(const plyswap_layout* layout, size_t element,
                                                   size_t property);
/* Frees a layout given by plyswap_read_layout_*; NULL is allowed. */
PLYSWAP_API void plyswap_layout_free(plyswap_layout* layout);

/* What a conversion did. */
typedef struct plyswap_report plyswap_report;

PLYSWAP_API int plyswap_report_input_format(const plyswap_report* report);
PLYSWAP_API int plyswap_report_output_format(const plyswap_report* report);
/* The input's layout; belongs to the report. */
PLYSWAP_API const plyswap_layout* plyswap_report_layout(const plyswap_report* report);
PLYSWAP_API uint64_t plyswap_report_bytes_read(const plyswap_report* report);
PLYSWAP_API uint64_t plyswap_report_bytes_written(const plyswap_report* report);
/* Non-zero when the output is the input byte for byte: it was already as
 * asked. */
PLYSWAP_API int plyswap_report_copied_unchanged(const plyswap_report* report);
/* Bytes after the last element of a binary input that an ASCII output has
 * no place for; they are left out. */
PLYSWAP_API uint64_t plyswap_report_trailing_bytes_dropped(const plyswap_report* report);
PLYSWAP_API void plyswap_report_free(plyswap_report* report);

/* ---- One-shot conversions -----------------------------------------------
 * Each takes its options (NULL: the defaults), stores the report at *report
 * when report is not NULL (on success only; free it with
 * plyswap_report_free), and an error object at *error as described at the
 * top. */

/* Converts the file input into the file output. The output is written to an
 * unnamed file in its folder (or, where the file system has none, a hidden
 * temporary file beside it) and put in place by a rename only once it is
 * whole: on any error, stop or crash an existing output is left as it was.
 * A missing input creates nothing. An output that is a symbolic link keeps
 * the link, and the file it leads to is replaced. An output that is no
 * regular file (a device, a pipe) is written as a stream. */
PLYSWAP_API int plyswap_convert_file(const char* input, const char* output,
                                     const plyswap_options* options, plyswap_report** report,
                                     plyswap_error** error);

/* Reads input_descriptor from where it stands to its end and writes the
 * conversion to output_descriptor, in bounded memory whatever the length
 * (the first MiB of output is held back until the conversion is known to
 * succeed; what was sent before a later error cannot be taken back, and the
 * last progress call tells how much it was). Neither descriptor is closed,
 * and neither is moved by a seek. Writing to a pipe whose reader has gone
 * raises SIGPIPE, which ends the process unless the caller ignores it; the
 * write then fails with EPIPE. */
PLYSWAP_API int plyswap_convert_descriptors(int input_descriptor, int output_descriptor,
                                            const plyswap_options* options, plyswap_report** report,
                                            plyswap_error** error);

/* A whole file in memory to its conversion, byte for byte what
 * plyswap_convert_file writes for the same bytes, in memory the library
 * allocates: *output (free it with plyswap_bytes_free) and *output_size. */
PLYSWAP_API int plyswap_convert_bytes(const void* input, size_t input_size, void** output,
                                      size_t* output_size, const plyswap_options* options,
                                      plyswap_report** report, plyswap_error** error);
PLYSWAP_API void plyswap_bytes_free(void* bytes);

/* The same into the caller's buffer of capacity bytes. *written is the
 * output's size; with PLYSWAP_ERROR_NO_ROOM it is the capacity the whole
 * output needs (what the buffer then holds is unspecified). */
PLYSWAP_API int plyswap_convert_into(const void* input, size_t input_size, void* output,
                                     size_t capacity, size_t* written,
                                     const plyswap_options* options, plyswap_report** report,
                                     plyswap_error** error);

/* Memory of the caller's that grows on demand: called on the converting
 * thread with the bytes written so far (used, at the memory's start, to be
 * kept) and the bytes needed (more than the present capacity); returns
 * memory of at least needed bytes holding those used bytes, and stores its
 * capacity at *capacity; NULL when there is none (the conversion then fails
 * with PLYSWAP_ERROR_CALLBACK). The first call has used 0 and no memory. */
typedef void* (*plyswap_grow_fn)(void* data, size_t used, size_t needed, size_t* capacity);

/* The same into memory grown by grow, with no copy: the output is the
 * first *written bytes of the memory grow last gave. A first request of
 * plyswap_likely_output_size(input_size) bytes usually suffices. */
PLYSWAP_API int plyswap_convert_grow(const void* input, size_t input_size, plyswap_grow_fn grow,
                                     void* grow_data, size_t* written,
                                     const plyswap_options* options, plyswap_report** report,
                                     plyswap_error** error);
/* Enough for any binary output of a binary input of input_size bytes (its
 * format line may grow a little); a text output, or a binary one of a text
 * input, may need more or less. */
PLYSWAP_API size_t plyswap_likely_output_size(size_t input_size);

/* The layout a file's header describes, read from the header alone (the
 * body is not looked at). *layout is freed with plyswap_layout_free. */
PLYSWAP_API int plyswap_read_layout_file(const char* file, plyswap_layout** layout,
                                         plyswap_error** error);
PLYSWAP_API int plyswap_read_layout_bytes(const void* bytes, size_t size, plyswap_layout** layout,
                                          plyswap_error** error);

/* ---- Streaming -----------------------------------------------------------
 * A converter is fed the input in pieces of any size, as they come (from a
 * socket, an archive, another language), and gives its output as it goes:
 * to a write callback, or, when the callback is NULL, into an output buffer
 * of its own that the caller empties with plyswap_converter_output and
 * plyswap_converter_consume. Its options give the target, the stop flag
 * (looked at on each feed) and progress (told about every few MiB); sync,
 * replace_input and writer_thread do not apply. A converter belongs to one
 * thread at a time. After a failure only plyswap_converter_free may be
 * called. */
typedef struct plyswap_converter plyswap_converter;

/* Receives the next size bytes of output; returns 0, or non-zero to fail
 * the conversion with PLYSWAP_ERROR_CALLBACK. */
typedef int (*plyswap_write_fn)(void* data, const void* bytes, size_t size);

PLYSWAP_API int plyswap_converter_new(const plyswap_options* options, plyswap_converter** converter,
                                      plyswap_error** error);
/* Converts the next piece. Its output goes to write before this returns
 * (write may be called any number of times, zero included), or, with write
 * NULL, is added to the converter's output buffer. */
PLYSWAP_API int plyswap_converter_feed(plyswap_converter* converter, const void* piece, size_t size,
                                       plyswap_write_fn write, void* write_data,
                                       plyswap_error** error);
/* The input has ended: fails with PLYSWAP_ERROR_FORMAT when the file is not
 * whole (no end_header line, a body that ends early, ...); gives the last
 * output as feed does, and the report. */
PLYSWAP_API int plyswap_converter_finish(plyswap_converter* converter, plyswap_write_fn write,
                                         void* write_data, plyswap_report** report,
                                         plyswap_error** error);
/* The output buffer: what was converted with a NULL write and not consumed
 * yet. Valid until the next call on the converter. */
PLYSWAP_API void plyswap_converter_output(const plyswap_converter* converter, const void** bytes,
                                          size_t* size);
/* Drops the first size bytes of the output buffer (at most all of them). */
PLYSWAP_API void plyswap_converter_consume(plyswap_converter* converter, size_t size);
/* The header has been read whole: the layout is known. */
PLYSWAP_API int plyswap_converter_header_done(const plyswap_converter* converter);
/* The input's layout once the header is read, NULL before; belongs to the
 * converter. */
PLYSWAP_API const plyswap_layout* plyswap_converter_layout(const plyswap_converter* converter);
/* Once the header is read: the encoding the output is written in. */
PLYSWAP_API int plyswap_converter_output_format(const plyswap_converter* converter);
PLYSWAP_API uint64_t plyswap_converter_bytes_read(const plyswap_converter* converter);
PLYSWAP_API uint64_t plyswap_converter_bytes_written(const plyswap_converter* converter);
/* NULL is allowed. */
PLYSWAP_API void plyswap_converter_free(plyswap_converter* converter);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && !defined(PLYSWAP_C_ONLY)
#include <plyswap/plyswap.hpp>
#endif

#endif

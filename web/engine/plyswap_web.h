// The engine's streaming conversion as plain C functions over an opaque
// handle, for a WebAssembly host: the host writes each piece of the input
// into room the converter gives, feeds it, and takes the output the piece
// made before it feeds the next. Sizes and counts are doubles, which hold
// every byte count up to 2^53 and cross into JavaScript as plain numbers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct plyswap_web_converter plyswap_web_converter;

// Targets in the order the page and the module name them.
enum plyswap_web_target {
    PLYSWAP_WEB_FLIP = 0,
    PLYSWAP_WEB_LITTLE = 1,
    PLYSWAP_WEB_BIG = 2,
    PLYSWAP_WEB_ASCII = 3,
    PLYSWAP_WEB_BINARY = 4, // binary little-endian, from any input
};

// Null for an unknown target or when memory runs out.
plyswap_web_converter* plyswap_web_create(int target);
void plyswap_web_destroy(plyswap_web_converter* converter);

// Room for the next piece of the input, at least bytes long; valid until
// the next call on the converter.
uint8_t* plyswap_web_input(plyswap_web_converter* converter, size_t bytes);
// Converts the first bytes of the room; 0 on success, else 1 and
// plyswap_web_error says why. Every later call fails the same way.
int plyswap_web_feed(plyswap_web_converter* converter, size_t bytes);
// The input has ended; 0 when the file was whole and converted.
int plyswap_web_finish(plyswap_web_converter* converter);

// The output made since it was last taken; valid until the next call.
const uint8_t* plyswap_web_output(const plyswap_web_converter* converter);
size_t plyswap_web_output_size(const plyswap_web_converter* converter);
void plyswap_web_output_taken(plyswap_web_converter* converter);

// The message of the failure, in the words the command line prints after
// its "plyswap-batch: NAME: "; empty before one.
const char* plyswap_web_error(const plyswap_web_converter* converter);

// Once the header has been read: its layout as JSON, UTF-8
// {"format":"binary_big_endian","outputFormat":"binary_little_endian",
//  "copiedUnchanged":false,"elements":[{"name":"vertex","count":8,
//  "properties":[{"name":"x","type":"float32","list":false},
//                {"name":"vertex_indices","type":"int32","list":true,
//                 "countType":"uint8"}]}]}
// and "" before.
const char* plyswap_web_layout(plyswap_web_converter* converter);
int plyswap_web_header_done(const plyswap_web_converter* converter);

double plyswap_web_bytes_read(const plyswap_web_converter* converter);
double plyswap_web_bytes_written(const plyswap_web_converter* converter);
// Bytes after the last element that a binary input written as ASCII leaves out.
double plyswap_web_trailing_dropped(const plyswap_web_converter* converter);

#ifdef __cplusplus
}
#endif

/* A C program against the installed library: converts a one-vertex
 * big-endian PLY file in memory, then the same bytes through the streaming
 * converter in pieces, reads the layout, and checks a refused input's error.
 * Prints the version; exits non-zero on a mismatch. */
#include <plyswap/plyswap.h>

#include <stdio.h>
#include <string.h>

/* The four bytes after the header are the int 0x01020304 with its high byte first; the text before
   them is 76 bytes long, so the whole input is 80. */
static const char input[] = "ply\nformat binary_big_endian 1.0\nelement vertex 1\n"
                            "property int x\nend_header\n\x01\x02\x03\x04";
/* Only the format word and the order of the value's bytes differ, which makes this 3 bytes longer
   than the input: 83. */
static const char expected[] = "ply\nformat binary_little_endian 1.0\nelement vertex 1\n"
                               "property int x\nend_header\n\x04\x03\x02\x01";

struct collected {
    char bytes[256];
    size_t size;
};

/* Appends one piece of output to the struct behind data. A piece that would not fit is refused
   whole with 1, so size never passes 256. */
static int collect(void* data, const void* bytes, size_t size) {
    struct collected* out = data;
    if (out->size + size > sizeof out->bytes) {
        return 1;
    }
    memcpy(out->bytes + out->size, bytes, size);
    out->size += size;
    return 0;
}

int main(void) {
    /* sizeof counts the literal's closing zero byte, which is not part of the file. */
    const size_t inputSize = sizeof input - 1;
    const size_t expectedSize = sizeof expected - 1;
    char output[256];
    size_t written = 0;
    plyswap_options options;
    plyswap_options_init(&options);
    options.target = PLYSWAP_TARGET_LITTLE;
    if (plyswap_convert_into(input, inputSize, output, sizeof output, &written, &options, NULL,
                             NULL) != PLYSWAP_OK ||
        written != expectedSize || memcmp(output, expected, written) != 0) {
        puts("wrong conversion into a buffer");
        return 1;
    }

    plyswap_converter* converter = NULL;
    struct collected streamed = {{0}, 0};
    size_t done;
    if (plyswap_converter_new(&options, &converter, NULL) != PLYSWAP_OK) {
        puts("no converter");
        return 1;
    }
    /* Steps of 3 do not line up with the data: the value at offsets 76 to 79 is split between the
       pieces at 75 and 78, and the last piece has only 2 bytes. */
    for (done = 0; done < inputSize; done += 3) {
        const size_t piece = inputSize - done < 3 ? inputSize - done : 3;
        if (plyswap_converter_feed(converter, input + done, piece, collect, &streamed, NULL) !=
            PLYSWAP_OK) {
            puts("feed failed");
            return 1;
        }
    }
    /* The collected bytes are compared only after finish, which is given the same callback and may
       still deliver output. */
    if (plyswap_converter_finish(converter, collect, &streamed, NULL, NULL) != PLYSWAP_OK ||
        streamed.size != expectedSize || memcmp(streamed.bytes, expected, expectedSize) != 0) {
        puts("wrong streamed conversion");
        return 1;
    }
    plyswap_converter_free(converter);

    plyswap_layout* layout = NULL;
    /* The count is tested first, so element 0 is known to exist before its name and type are read. */
    if (plyswap_read_layout_bytes(input, inputSize, &layout, NULL) != PLYSWAP_OK ||
        plyswap_layout_element_count(layout) != 1 ||
        strcmp(plyswap_layout_element_name(layout, 0), "vertex") != 0 ||
        plyswap_layout_property_type(layout, 0, 0) != PLYSWAP_TYPE_INT32) {
        puts("wrong layout");
        return 1;
    }
    plyswap_layout_free(layout);

    plyswap_error* error = NULL;
    static const char notPly[] = "not a PLY file\n";
    if (plyswap_convert_into(notPly, sizeof notPly - 1, output, sizeof output, &written, NULL,
                             NULL, &error) != PLYSWAP_ERROR_FORMAT ||
        plyswap_error_code(error) != PLYSWAP_ERROR_FORMAT) {
        puts("no error for a file that is not PLY");
        return 1;
    }
    plyswap_error_free(error);

    printf("plyswap %s\n", plyswap_version());
    return 0;
}

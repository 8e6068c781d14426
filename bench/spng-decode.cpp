// libspng decoding a PNG alone, row by row into one row buffer, as fast as the
// library goes: the limit the batch converter's PNG path is measured against.
//   spng-decode PICTURE.png

#include <cstdio>
#include <vector>

#include <spng.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: spng-decode PICTURE.png\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> bytes;
    unsigned char block[1 << 16];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(in);

    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    std::size_t size = 0;
    int error = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    spng_ihdr ihdr{};
    if (error == 0)
        error = spng_get_ihdr(ctx, &ihdr);
    if (error == 0)
        error =
            spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    std::vector<unsigned char> row(error == 0 ? size / ihdr.height : 0);
    while (error == 0)
        error = spng_decode_row(ctx, row.data(), row.size());
    spng_ctx_free(ctx);
    if (error != SPNG_EOI) {
        std::fprintf(stderr, "spng-decode: %s\n", spng_strerror(error));
        return 1;
    }
    return 0;
}

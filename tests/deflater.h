// SPDX-License-Identifier: MIT
// Packing test input with zlib's deflate, in the wrapping a test needs.
#ifndef PROCBOX_TESTS_DEFLATER_H
#define PROCBOX_TESTS_DEFLATER_H

#include <zlib.h>

#include <string>

// text deflated in one go; windowbits is deflateInit2's own: 16 + MAX_WBITS
// gives gzip's header and trailer, -MAX_WBITS raw deflate data.
inline std::string deflatewith(const std::string &text, int windowbits)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowbits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// data inflated in one go, as deflatewith packed it: empty when it is not
// whole.
inline std::string inflatewith(const std::string &data, int windowbits)
{
    z_stream z{};
    inflateInit2(&z, windowbits);
    std::string out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    while (status == Z_OK) {
        char piece[4096];
        z.next_out = reinterpret_cast<Bytef *>(piece);
        z.avail_out = sizeof piece;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(piece, sizeof piece - z.avail_out);
    }
    inflateEnd(&z);
    return status == Z_STREAM_END ? out : "";
}

#endif

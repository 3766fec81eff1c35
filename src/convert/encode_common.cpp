/*
 * Computes a frame's size in bytes, throwing instead of overflowing.
 */
#include "convert/encode_common.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace vidmora::convert {

std::int64_t frame_bytes(std::int64_t row_bytes, std::int64_t height, const char* layout) {
    // Dividing the limit avoids forming an overflowing product; the height test prevents division
    // by zero.
    if (row_bytes < 0 || height < 0 ||
        (height > 0 && row_bytes > std::numeric_limits<std::int64_t>::max() / height)) {
        throw std::runtime_error(std::string("Frame size too large for ") + layout + " format");
    }
    return row_bytes * height;
}

}  // namespace vidmora::convert

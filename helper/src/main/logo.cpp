#include "main/logo.h"

#include <memory>

#include <png.h>

namespace helper {

Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const auto release = [](png_image* p) { png_image_free(p); };
    // Frees libpng's read state on each early return; after a completed read there is nothing left
    // to free.
    const std::unique_ptr<png_image, decltype(release)> guard(&image, release);
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        return fail(Error(image.message).context("로고 그림을 읽지 못했습니다"));
    }
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    // The size macro counts channels from the format set above: 256 x 256 gives 262,144 bytes.
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        return fail(Error(image.message).context("로고 그림을 읽지 못했습니다"));
    }
    return out;
}

RgbaImage window_icon(std::span<const std::uint8_t> png) {
    if (auto image = decode_png(png)) {
        return std::move(*image);
    }
    return RgbaImage{1, 1, {0, 0, 0, 0}};
}

}  // namespace helper

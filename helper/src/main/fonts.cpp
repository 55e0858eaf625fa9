#include "main/fonts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <imgui.h>

#include "main/texts.h"

namespace helper {
namespace {

// Sizes that draw texts from outside the program (and ImGui's own, at the body size).
constexpr std::array<float, 2> ASCII_SIZES = {texts::BODY, texts::FAILURE};

}  // namespace

std::vector<FontFile> hangul_font_candidates() {
    std::vector<FontFile> all;
    for (const auto path : KOREAN_FONT_PATHS) {
        all.push_back({std::string(path), 0});
    }
    for (auto& file : system_hangul_fonts()) {
        all.push_back(std::move(file));
    }
    return all;
}

std::optional<FontData> read_first_font(std::span<const FontFile> candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        const std::filesystem::path path(candidate.path);
        if (!std::filesystem::is_regular_file(path, ec)) {
            continue;
        }
        const auto size = std::filesystem::file_size(path, ec);
        std::ifstream in(path, std::ios::binary);
        if (ec || size == 0 || !in) {
            continue;
        }
        std::vector<std::uint8_t> bytes(size);
        if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)) ||
            in.gcount() != static_cast<std::streamsize>(size)) {
            continue;
        }
        return FontData{candidate, std::move(bytes)};
    }
    return std::nullopt;
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t extra = c < 0x80             ? 0
                                  : (c & 0xE0) == 0xC0 ? 1
                                  : (c & 0xF0) == 0xE0 ? 2
                                  : (c & 0xF8) == 0xF0 ? 3
                                                       : 4;
        if (extra == 4 || i + extra >= text.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        bool ok = true;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            ok = ok && (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

FontBook::FontBook(std::optional<FontData> kr, ImFontAtlas& atlas, float scale)
    : kr_(std::move(kr)), atlas_(&atlas), scale_(scale) {}

FontBook FontBook::prepare(ImFontAtlas& atlas, float scale) {
    const auto candidates = hangul_font_candidates();
    FontBook book(read_first_font(candidates), atlas, scale);
    for (const auto& [size, text] : texts::ALL) {
        book.need(size, text);
    }
    book.build();
    return book;
}

bool FontBook::need(float size, std::string_view text) {
    auto [it, new_size] = glyphs_.try_emplace(size);
    bool added = new_size;
    for (const char32_t cp : code_points(text)) {
        // The atlas holds 16-bit code points only.
        if (cp >= 0x20 && cp <= 0xFFFF) {
            added = it->second.insert(cp).second || added;
        }
    }
    return added;
}

void FontBook::build() {
    ImFontAtlas& atlas = *atlas_;
    atlas.Clear();
    fonts_.clear();
    ranges_.clear();
    for (const auto& [size, glyphs] : glyphs_) {
        // The texts' own glyphs, the blank and ImGui's fallback '?'; printable ASCII where texts
        // come from outside. As [first, last] pairs.
        std::set<char32_t> all = glyphs;
        all.insert({U' ', U'?'});
        if (std::find(ASCII_SIZES.begin(), ASCII_SIZES.end(), size) != ASCII_SIZES.end()) {
            for (char32_t c = 0x20; c < 0x7F; ++c) {
                all.insert(c);
            }
        }
        auto& range = ranges_.emplace_back();
        for (const char32_t cp : all) {
            if (!range.empty() && char32_t{range.back()} + 1 == cp) {
                range.back() = static_cast<std::uint16_t>(cp);
            } else {
                range.push_back(static_cast<std::uint16_t>(cp));
                range.push_back(static_cast<std::uint16_t>(cp));
            }
        }
        range.push_back(0);

        const float pixels = size * scale_;
        ImFont* font = nullptr;
        if (kr_) {
            ImFontConfig config;
            // The atlas copies font data it does not own, for every size: several megabytes
            // each time. So it is handed over as owned, and then told that it is not, so
            // that the book's one copy serves every size and the atlas never frees it.
            config.FontDataOwnedByAtlas = true;
            config.FontNo = kr_->file.face;
            config.OversampleH = 2;
            config.OversampleV = 1;
            font =
                atlas.AddFontFromMemoryTTF(kr_->bytes.data(), static_cast<int>(kr_->bytes.size()),
                                           pixels, &config, range.data());
            atlas.ConfigData.back().FontDataOwnedByAtlas = false;
        }
        // ImGui's own font: the whole font of this size without a Hangul one, else behind it
        // for the same glyphs where the Hangul font has none.
        ImFontConfig fallback;
        fallback.SizePixels = pixels;
        fallback.MergeMode = font != nullptr;
        fallback.GlyphRanges = font != nullptr ? range.data() : nullptr;
        ImFont* own = atlas.AddFontDefault(&fallback);
        fonts_[size] = font != nullptr ? font : own;
    }
    atlas.Build();
    // Rasterise now, on this thread, rather than when the first frame uploads the texture.
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
}

ImFont* FontBook::font(float size) const {
    const auto it = fonts_.find(size);
    return it != fonts_.end() ? it->second : nullptr;
}

}  // namespace helper

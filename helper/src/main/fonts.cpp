#include "main/fonts.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include <imgui.h>

#include "main/texts.h"

namespace helper {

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
        // Printable ASCII always, then the texts' own glyphs, as [first, last] pairs.
        std::set<char32_t> all = glyphs;
        for (char32_t c = 0x20; c < 0x7F; ++c) {
            all.insert(c);
        }
        all.insert(0xFFFD);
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
            config.FontDataOwnedByAtlas = false;
            config.FontNo = kr_->file.face;
            config.OversampleH = 1;
            config.OversampleV = 1;
            font =
                atlas.AddFontFromMemoryTTF(kr_->bytes.data(), static_cast<int>(kr_->bytes.size()),
                                           pixels, &config, range.data());
        }
        // ImGui's own font: the whole font without a Hangul one, the fallback behind it.
        ImFontConfig fallback;
        fallback.SizePixels = pixels;
        fallback.MergeMode = font != nullptr;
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

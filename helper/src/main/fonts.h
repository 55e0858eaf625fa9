#pragma once

// The window's fonts. Dear ImGui bakes glyphs into its atlas ahead of drawing, and baking all
// of Hangul at every size takes longer than the whole start-up may; so each size gets only the
// glyphs of the texts drawn at it. Texts that arrive at run time (failure texts) add their
// glyphs to their size, and the atlas is rebuilt before the next frame.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace helper {

struct FontFile {
    std::string path;
    int face = 0;  // index in a font collection
};

// Tried first, in this order.
inline const std::array<std::string_view, 4> KOREAN_FONT_PATHS = {
    "C:/Windows/Fonts/malgun.ttf",
    "C:/Windows/Fonts/malgunsl.ttf",
    "/System/Library/Fonts/AppleSDGothicNeo.ttc",
    "/Library/Fonts/AppleGothic.ttf",
};

// The platform's own Hangul fonts, tried after KOREAN_FONT_PATHS.
std::vector<FontFile> system_hangul_fonts();

// KOREAN_FONT_PATHS (first face each), then the system's fonts.
std::vector<FontFile> hangul_font_candidates();

struct FontData {
    FontFile file;
    std::vector<std::uint8_t> bytes;
};

// The first candidate that can be read whole; unreadable ones are skipped silently.
std::optional<FontData> read_first_font(std::span<const FontFile> candidates);

// UTF-8 to code points; broken sequences become U+FFFD.
std::vector<char32_t> code_points(std::string_view text);

class FontBook {
  public:
    // kr: the Hangul font ("kr"), or nothing for ImGui's own font alone. The atlas is the one
    // ImGui draws with; it outlives the book. scale: points -> pixels.
    FontBook(std::optional<FontData> kr, ImFontAtlas& atlas, float scale);

    // Every text of the window at its size, built into the atlas. Reads the font files; safe
    // to run on another thread while the window is being made.
    static FontBook prepare(ImFontAtlas& atlas, float scale);

    // Makes sure the font of this size can draw these texts. True when a glyph was missing, so
    // build() must run before the next frame.
    bool need(float size, std::string_view text);

    // (Re)builds the atlas with every size and its glyphs.
    void build();

    float scale() const { return scale_; }
    void set_scale(float scale) { scale_ = scale; }

    // The font of a size passed to need() before the last build().
    ImFont* font(float size) const;

    bool has_hangul_font() const { return kr_.has_value(); }

  private:
    std::optional<FontData> kr_;
    ImFontAtlas* atlas_;
    float scale_;
    std::map<float, std::set<char32_t>> glyphs_;
    std::map<float, ImFont*> fonts_;
    std::vector<std::vector<std::uint16_t>> ranges_;  // alive while the atlas refers to them
};

}  // namespace helper

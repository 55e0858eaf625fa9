#include "main/fonts.h"

namespace helper {

// Windows has Malgun Gothic among KOREAN_FONT_PATHS; nothing further to try.
std::vector<FontFile> system_hangul_fonts() {
    return {};
}

}  // namespace helper

#include "main/fonts.h"

namespace helper {

std::vector<FontFile> system_hangul_fonts() {
    // Debian's fonts-nanum and fonts-noto-cjk (whose collection holds Korean as face 1).
    return {
        {"/usr/share/fonts/truetype/nanum/NanumGothic.ttf", 0},
        {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 1},
        {"/usr/share/fonts/truetype/nanum/NanumBarunGothic.ttf", 0},
    };
}

}  // namespace helper

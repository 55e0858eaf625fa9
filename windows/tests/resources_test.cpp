#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

#pragma pack(push, 2)
// Packing to 2 bytes matches the layout in the resource: an entry takes 14 bytes, where natural
// alignment would pad it to 16. With the 6-byte header, six entries make 6 + 6 * 14 = 90 bytes.
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes;
    WORD id;
};
struct GroupIconHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
#pragma pack(pop)

// The program file, built into the same folder as the tests.
std::filesystem::path program_path() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / L"tavik-remote.exe";
}

class ProgramFile : public ::testing::Test {
  protected:
    void SetUp() override {
        module = LoadLibraryExW(program_path().c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << program_path();
    }
    void TearDown() override {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
    std::vector<std::uint8_t> resource(LPCWSTR type, LPCWSTR name) const {
        HRSRC found = FindResourceW(module, name, type);
        if (found == nullptr) {
            return {};
        }
        const auto* data =
            static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
        return {data, data + SizeofResource(module, found)};
    }
    HMODULE module = nullptr;
};

TEST_F(ProgramFile, IconGroupOneHoldsSixImagesOf32Bits) {
    const auto group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
    ASSERT_GE(group.size(), sizeof(GroupIconHeader));
    GroupIconHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.type, 1);
    ASSERT_EQ(header.count, 6);
    ASSERT_EQ(group.size(), sizeof(GroupIconHeader) + 6 * sizeof(GroupIconEntry));

    const int sizes[] = {256, 128, 64, 48, 32, 16};
    for (int i = 0; i < 6; ++i) {
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sizes[i]);
        EXPECT_EQ(entry.height == 0 ? 256 : entry.height, sizes[i]);
        EXPECT_EQ(entry.bit_count, 32) << sizes[i];

        const auto image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
        ASSERT_EQ(image.size(), entry.bytes) << sizes[i];
        const bool png = image.size() > 8 && std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
        // The 256 image is PNG-compressed; the others are 32-bit DIBs.
        EXPECT_EQ(png, sizes[i] == 256) << sizes[i];
        if (png) {
            // IHDR: 256 x 256, 8 bits per channel, colour type 6 (RGBA): 32 bits per pixel.
            ASSERT_GE(image.size(), 33u);
            const std::uint8_t* ihdr = image.data() + 16;
            EXPECT_EQ((std::vector<int>{ihdr[2], ihdr[3], ihdr[6], ihdr[7], ihdr[8], ihdr[9]}),
                      (std::vector<int>{1, 0, 1, 0, 8, 6}));
        } else {
            BITMAPINFOHEADER dib;
            ASSERT_GE(image.size(), sizeof dib);
            std::memcpy(&dib, image.data(), sizeof dib);
            EXPECT_EQ(dib.biWidth, sizes[i]);
            EXPECT_EQ(dib.biBitCount, 32);
        }
    }
}

TEST_F(ProgramFile, NoManifest) {
    EXPECT_TRUE(resource(RT_MANIFEST, MAKEINTRESOURCEW(1)).empty());
    EXPECT_TRUE(resource(RT_MANIFEST, MAKEINTRESOURCEW(2)).empty());
}

TEST_F(ProgramFile, IconLoadsAtEverySize) {
    for (int size : {16, 32, 48, 256}) {
        HICON icon = static_cast<HICON>(
            LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr) << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap{};
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

TEST(ProgramHeaders, GuiSubsystemWithTwoMebibyteStack) {
    std::ifstream in(program_path(), std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(file.size(), 0x200u);
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, file.data(), sizeof dos);
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    IMAGE_NT_HEADERS64 nt;
    std::memcpy(&nt, file.data() + dos.e_lfanew, sizeof nt);
    ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(nt.OptionalHeader.SizeOfStackReserve, 2u * 1024 * 1024);
}

}  // namespace

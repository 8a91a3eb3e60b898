// The resources of the built Kestrolan.dll, read from the file beside this program: string
// tables in three languages, the small icon, the manifest and the version block.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/resource_text.h"

namespace {

// Reads the resources of Kestrolan.dll as raw data and compares them with fixed expectations.
// SetUp maps the file before each test, the two helpers fetch a resource's bytes or a localized
// string through that module, and TearDown releases it. The version test mostly goes through the
// version API, which opens the file by name instead of using the module. String changes the
// thread's locale, a state that outlives the call, so TearDown sets it to 0x0409 again.
class LibraryResources : public ::testing::Test {
  protected:
    void SetUp() override {
        // Mapping as a data file gives access to resources without running the DLL's entry point
        // or loading its imports.
        module = LoadLibraryExA("Kestrolan.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after the assertion in SetUp fails, when module is still null.
        if (module != nullptr) FreeLibrary(module);
        SetThreadLocale(0x0409);
    }
    // The resource's bytes, or empty when there is none of that type, name and language.
    std::string Resource(LPCSTR type, int name, WORD language) {
        HRSRC found = FindResourceExA(module, type, MAKEINTRESOURCEA(name), language);
        if (found == nullptr) return {};
        HGLOBAL loaded = LoadResource(module, found);
        const char* bytes = static_cast<const char*>(LockResource(loaded));
        // The explicit size matters because binary resources contain zero bytes, at which a plain
        // C string would end.
        return bytes ? std::string(bytes, SizeofResource(module, found)) : std::string();
    }
    // The language is chosen through the thread locale, not an argument, so it must be set before
    // the load. The zeroed buffer yields an empty string if nothing is written.
    std::string String(unsigned id, LCID threadLocale) {
        SetThreadLocale(threadLocale);
        char buffer[kResourceStringSize] = {};
        LoadLocalizedString(module, id, buffer);
        return buffer;
    }
    HMODULE module = nullptr;
};

constexpr LCID kEnglish = 0x0409, kSpanish = 0x0C0A, kChinese = 0x0804;

TEST_F(LibraryResources, EveryStringInThreeLanguages) {
    // 24 ids in three languages make 72 lookups, and an empty result marks a missing text.
    for (unsigned id = 104; id <= 127; ++id)
        for (LCID locale : {kEnglish, kSpanish, kChinese})
            EXPECT_FALSE(String(id, locale).empty()) << id << " in " << std::hex << locale;
    // Texts are compared byte by byte: \xF3 is the single-byte accented o, and the question marks
    // are literal characters in the expected Chinese texts.
    const struct {
        unsigned id;
        const char* en;
        const char* es;
        const char* zh;
    } cases[] = {
        {104, "ERROR: unable to load DLL.", "ERROR: No es posible cargar la DLL.",
         "ERROR: unable to load DLL."},
        {105, "ERROR: unable to find DLL function.",
         "ERROR: No se encuentra la funci\xF3n en la DLL.", "ERROR: unable to find DLL function."},
        {113, "Master Address", "Maestra", "??"},
        {117, "Model", "Modelo", "?????"},
        {119, "Section", "Secci\xF3n", "??"},
        {123, "Communication progress", "Kestrolan comunicaci\xF3n", "?? ??"},
        {126, "No  Wirex", "No  Wirex", "No  Wirex"},
        {127, "OK", "OK", "OK"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(String(c.id, kEnglish), c.en) << c.id;
        EXPECT_EQ(String(c.id, kSpanish), c.es) << c.id;
        EXPECT_EQ(String(c.id, kChinese), c.zh) << c.id;
    }
}

TEST_F(LibraryResources, IconGroup101HoldsOneSixteenColourImageOfSixteenPixels) {
    std::string group = Resource(RT_GROUP_ICON, 101, 1033);
    // A group entry in a resource takes 14 bytes, not the 16 of an .ico file, because it ends in a
    // two-byte image id instead of a four-byte file offset.
    ASSERT_EQ(group.size(), 6u + 14u); // directory and one entry
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(group.data());
    // Words are stored low byte first, so bytes 1 and 0 combine to 1 | 0 << 8 = 1.
    EXPECT_EQ(bytes[2] | bytes[3] << 8, 1);   // icons
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 1);   // one image
    EXPECT_EQ(bytes[6], 16);                  // width
    EXPECT_EQ(bytes[7], 16);                  // height
    EXPECT_EQ(bytes[8], 16);                  // colours
    EXPECT_EQ(bytes[12] | bytes[13] << 8, 4); // bits a pixel
    // The id sits at offset 12 of the entry, after the 6-byte directory: 6 + 12 = 18. It names the
    // RT_ICON resource that holds the pixels.
    int imageId = bytes[18] | bytes[19] << 8;
    std::string image = Resource(RT_ICON, imageId, 1033);
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header;
    // Copying avoids reading the header through a pointer that may not be aligned for it.
    std::memcpy(&header, image.data(), sizeof header);
    EXPECT_EQ(header.biWidth, 16);
    EXPECT_EQ(header.biHeight, 32); // colour and mask
    EXPECT_EQ(header.biBitCount, 4);
    // Beyond the header fields, this proves that Windows accepts the bytes as an icon; TRUE asks
    // for an icon rather than a cursor.
    HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(&image[0]),
                                          static_cast<DWORD>(image.size()), TRUE, 0x00030000, 16,
                                          16, LR_DEFAULTCOLOR);
    EXPECT_NE(icon, nullptr);
    if (icon != nullptr) DestroyIcon(icon);
}

TEST_F(LibraryResources, ManifestTwoIsAnEmptyAssembly) {
    std::string manifest = Resource(RT_MANIFEST, 2, 1033);
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find("manifestVersion=\"1.0\""), std::string::npos);
    size_t open = manifest.find("<assembly");
    ASSERT_NE(open, std::string::npos);
    // The body starts after the > that ends the opening tag, so the tag's own attributes are not
    // searched.
    std::string body = manifest.substr(manifest.find('>', open) + 1);
    // Any < before the closing tag would start a child element or a comment; whitespace alone
    // passes.
    EXPECT_EQ(body.substr(0, body.find("</assembly>")).find('<'), std::string::npos)
        << "the assembly holds elements: " << manifest;
}

TEST_F(LibraryResources, VersionBlockInSpanishWithUnicodeStrings) {
    EXPECT_FALSE(Resource(RT_VERSION, 1, MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MODERN)).empty());
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA("Kestrolan.dll", &ignored);
    ASSERT_GT(size, 0u);
    // The pointers that VerQueryValueA returns point into this buffer, so it has to outlive them.
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA("Kestrolan.dll", 0, size, &block[0]));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half packs two 16-bit numbers: 0x00010000 is 1, 0 and 0x00010011 is 1, 17, which
    // together match the text "1, 0, 1, 17" below.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00010011u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010011u);
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // For this query the length is in bytes, and one language and code page pair takes four.
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], 0x0C0A);
    // 0x04B0 is 1200, the code page number of UTF-16.
    EXPECT_EQ(translation[1], 0x04B0);
    const struct {
        const char* name;
        const char* value;
    } entries[] = {
        {"FileVersion", "1, 0, 1, 17"},
        {"ProductVersion", "1, 0, 1, 17"},
        {"FileDescription", "ANSI/ASCII Version (1-byte-char)"},
        {"Comments", "ANSI/ASCII Version (1-byte-char)"},
        {"InternalName", "Kestrolan"},
        {"OriginalFilename", "Kestrolan.dll"},
        {"ProductName", "Kestrolan (dll)"},
    };
    for (const auto& entry : entries) {
        // The table's name is the translation pair in hexadecimal, language first: 0c0a followed
        // by 04b0.
        std::string path = std::string("\\StringFileInfo\\0c0a04b0\\") + entry.name;
        char* value = nullptr;
        // A fatal assertion stops here on a missing entry, before the null value is compared.
        ASSERT_TRUE(
            VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
            << entry.name;
        EXPECT_STREQ(value, entry.value) << entry.name;
    }
}

} // namespace

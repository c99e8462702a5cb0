// What uninstall.exe carries as resources: its manifest, icons, version
// and every text it asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "productversion.h"
#include "res/resource.h"
#include "support.h"
#include "sys/handles.h"

namespace {

// The bytes of one resource of uninstall.exe; empty when it has none.
std::string ProgramResource(const wchar_t* type, const wchar_t* name) {
    // The flags map the file only to read its resources, so none of its code runs and the test
    // needs no matching architecture.
    UniqueModule program(
        LoadLibraryExW(UninstallExePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    // Each step passes null on to the next, so a missing file or resource gives an empty string
    // rather than a failed call.
    HRSRC found = program ? FindResourceW(program.Get(), name, type) : nullptr;
    HGLOBAL loaded = found != nullptr ? LoadResource(program.Get(), found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    // The length comes from SizeofResource, because resource data has no terminator and may hold
    // zero bytes.
    return data != nullptr ? std::string(static_cast<const char*>(data), SizeofResource(program.Get(), found))
                           : std::string();
}

// Searches for the raw UTF-16 bytes of the text, since version strings are stored wide and a
// narrow search would miss them.
bool HoldsWide(const std::string& bytes, const std::wstring& text) {
    return bytes.find(std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t))) !=
           std::string::npos;
}

}  // namespace

TEST(Program, CarriesItsResources) {
    // Resource ID 1 is the manifest the loader reads for an executable.
    const std::string manifest = ProgramResource(RT_MANIFEST, MAKEINTRESOURCEW(1));
    EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);  // Windows 10 and 11
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find("level=\"highestAvailable\""), std::string::npos);
    EXPECT_NE(manifest.find("dpiAware"), std::string::npos);

    const std::string group = ProgramResource(RT_GROUP_ICON, L"QEXICON");
    // The group header is 6 bytes, and the entry count sits in its last two.
    ASSERT_GE(group.size(), 6u);
    std::set<int> sizes;
    // The count is little-endian, low byte first.
    const size_t count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
    // Each group entry is 14 bytes with the width in its first byte; the size check stops at a
    // truncated group.
    for (size_t i = 0; i < count && 6 + 14 * i < group.size(); ++i) {
        const int width = static_cast<unsigned char>(group[6 + 14 * i]);
        // A width of 256 does not fit in a byte and is stored as 0.
        sizes.insert(width == 0 ? 256 : width);
    }
    // A set folds entries of one width but different colour depths into one size.
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 256}));

    const std::string version = ProgramResource(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO));
    const size_t fixed = version.find("\xBD\x04\xEF\xFE");  // VS_FIXEDFILEINFO's signature
    ASSERT_NE(fixed, std::string::npos);
    VS_FIXEDFILEINFO info;
    ASSERT_LE(fixed + sizeof(info), version.size());
    // Copied rather than cast, because the signature's offset need not be aligned.
    memcpy(&info, version.data() + fixed, sizeof(info));
    // For example, major 3 and minor 1 must give 0x00030001.
    EXPECT_EQ(info.dwFileVersionMS, (unsigned{PRODUCT_VERSION_MAJOR} << 16) | PRODUCT_VERSION_MINOR);
    // The patch fills the high word and the low word must be 0.
    EXPECT_EQ(info.dwFileVersionLS, unsigned{PRODUCT_VERSION_PATCH} << 16);
    EXPECT_TRUE(HoldsWide(version, L"Zelvox"));
    EXPECT_TRUE(HoldsWide(version, L"Tolvane GmbH"));

    // Every text the program asks for.
    for (UINT id : {IDS_UNINSTTITLE,
                    IDS_ZELVOXHELP,
                    IDS_QEXHELP,
                    IDS_WHATSNEW,
                    IDS_WHATSNEWNAME,
                    IDS_UNINSTALLQEX,
                    IDS_UNINSTALLCOMPLETED,
                    IDS_UNINSTALLSHOULDDELETE,
                    IDS_SETTINGSWARN,
                    IDS_CONTINUEUNINSTALL,
                    IDS_CANNOTOPENLIST,
                    IDS_ZELVOXARC,
                    IDS_ZELVOXZIPARC,
                    IDS_QEXRECVOL,
                    IDS_HOMEURL,
                    IDS_ZELVOXDESC,
                    IDS_REBOOTREQUIRED,
                    IDS_ADMINREQUIRED,
                    IDS_REMOVEADMINREQUIRED,
                    IDS_INSTHELP1,
                    IDS_INSTHELP2,
                    IDS_INSTHELP3,
                    IDS_INSTHELP4,
                    IDS_INSTHELP5,
                    IDS_INSTHELP6,
                    IDS_64BIT,
                    IDS_SINGLETOPITEM,
                    IDS_INSTINFOFOLDER,
                    IDS_INSTINFOASSOCIATE,
                    IDS_INSTINFOSETTINGS}) {
        // Streaming the ID names the empty string when the check fails.
        EXPECT_FALSE(ProgramText(id).empty()) << id;
    }
}

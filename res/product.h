#pragma once
// Who the program is: the product's name, publisher and version, and the
// names under which Windows and the installer know its files and keys. The
// version comes from the build (project() in CMakeLists.txt) through the
// generated productversion.h; the resource script reads this header too.
#include "productversion.h"

// Also the resource script's: narrow texts.
#define PRODUCT_NAME_TEXT "Zelvox"
#define PUBLISHER_TEXT "Tolvane GmbH"
// The product's web page; the English text of the home-page button's address.
#define HOME_PAGE_TEXT "https://www.zelvox.example/"

#ifndef RC_INVOKED

// The wide form of a narrow literal above.
#define PRODUCT_WIDE_(text) L##text
#define PRODUCT_WIDE(text) PRODUCT_WIDE_(text)

// For literals composed at compile time, as PRODUCT_KEY_TEXT L"\\Setup".
#define PRODUCT_KEY_TEXT L"Software\\Zelvox"
#define ARCHIVER_FILE_TEXT L"Zelvox.exe"

constexpr int VERSION_MAJOR = PRODUCT_VERSION_MAJOR;
constexpr int VERSION_MINOR = PRODUCT_VERSION_MINOR;
constexpr int VERSION_PATCH = PRODUCT_VERSION_PATCH;

constexpr wchar_t PRODUCT_NAME[] = PRODUCT_WIDE(PRODUCT_NAME_TEXT);
constexpr wchar_t PUBLISHER[] = PRODUCT_WIDE(PUBLISHER_TEXT);
constexpr wchar_t HOME_PAGE[] = PRODUCT_WIDE(HOME_PAGE_TEXT);
// The product's settings, under the user's and the machine's root.
constexpr wchar_t PRODUCT_KEY[] = PRODUCT_KEY_TEXT;

// The archiver's program, beside this one.
constexpr wchar_t ARCHIVER_FILE[] = ARCHIVER_FILE_TEXT;
// The archiver's help file, beside the program (or translated, in the
// language folder).
constexpr wchar_t HELP_FILE[] = L"Zelvox.chm";
// The settings file that, beside the program or in the product's folder of
// the user's application data, takes the product's settings.
constexpr wchar_t SETTINGS_FILE[] = L"Zelvox.ini";
// The settings file an installer may carry, copied beside the program.
constexpr wchar_t INSTALLER_SETTINGS_FILE[] = L"zelvox.ini";

// The machine's keys of the installation, as absolute paths for the store.
constexpr wchar_t UNINSTALL_KEY[] = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zelvox archiver";
constexpr wchar_t APP_PATHS_KEY[] = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" ARCHIVER_FILE_TEXT;

#endif

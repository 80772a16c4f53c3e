// The operating system's version on Windows. GetVersionEx reports the version the program's
// manifest claims to support, not the system's, so the version comes from ntdll's RtlGetVersion,
// which tells the truth. RtlGetVersion first appeared in Windows 2000: NT 4 itself has only
// GetVersionEx, which did not yet lie there.
#include <windows.h>

#include "base/os_version.h"

namespace quill {

namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

bool askedVersion(OSVERSIONINFOW& info) noexcept {
    info = OSVERSIONINFOW{};
    info.dwOSVersionInfoSize = sizeof info;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        // The cast through void(*)() silences the warning on converting between function types.
        const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
        if (rtlGetVersion != nullptr)
            return rtlGetVersion(&info) == 0;  // STATUS_SUCCESS
    }
    return GetVersionExW(&info) != 0;
}

}  // namespace

OsVersion currentOsVersion() noexcept {
    OSVERSIONINFOW info;
    if (!askedVersion(info))
        return {OsPlatform::Other, 0, 0};
    return {info.dwPlatformId == VER_PLATFORM_WIN32_NT ? OsPlatform::WindowsNt : OsPlatform::Other,
            static_cast<int32_t>(info.dwMajorVersion), static_cast<int32_t>(info.dwMinorVersion)};
}

}  // namespace quill

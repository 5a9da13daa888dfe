// dllmain.cpp - the entry point of the Windows DLL. It does no work of its
// own: thread attach and detach notifications are turned off, and loading
// always succeeds. Other platforms have no entry point.
#ifdef _WIN32
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif

// <windows.h> for the layer's Win32 files, without the macros that would rename the layer's own
// functions of the same names (GetModuleFileName would become GetModuleFileNameW). Win32 side
// only: include it in place of <windows.h>, and add a name here when a group offers one that
// windows.h also defines as a macro.
#pragma once

#include <windows.h>

#undef CopyFile
#undef CreateDirectory
#undef CreateProcess
#undef CreateService
#undef DeleteFile
#undef GetCommandLine
#undef GetCurrentDirectory
#undef GetFileAttributes
#undef GetModuleFileName
#undef GetTempFileName
#undef GetTempPath
#undef GetWindowsDirectory
#undef LogonUser
#undef MessageBox
#undef MoveFile
#undef MoveFileEx
#undef OpenService
#undef RemoveDirectory
#undef SetCurrentDirectory
#undef SetFileAttributes

#pragma once

#include <QString>

// Folders and programs of the system itself, from the system and not from the environment: this
// app runs elevated, and a user's variables must not point it at other programs.
namespace platform {

// The 64-bit and 32-bit Program Files folders (Windows' known folders); empty elsewhere.
QString programFilesFolder();
QString programFilesX86Folder();
// The command shell by its full path: cmd.exe in the system folder, /bin/sh elsewhere.
QString commandShell();

} // namespace platform

#pragma once

#include <QString>

// Where pending installers wait between two starts, and on Windows the access list that keeps
// them out of reach of the user's other programs: the app runs elevated and starts what lies
// there with administrator rights, so only an elevated process may write it.
namespace update_folders {

// Windows: "<program data>\<company>\<product>\updates\downloads"; elsewhere empty (the
// application-support folder's "updates/downloads" is used, as before).
QString elevatedPendingFolder();

// Makes `folder` and the folders above it up to (not including) the program data folder, each
// with an owner and access list that let only administrators and SYSTEM write (everyone else may
// read and run); folders that exist already get that owner and list again. Elsewhere a plain
// mkpath. False with `error` set when that cannot be done.
bool makeElevatedOnly(const QString &folder, QString *error);

// Gives a file made inside such a folder the administrators as its owner (a process's files are
// its user's where the system makes them so), keeping the list it inherited. Elsewhere nothing.
bool giveToAdministrators(const QString &file, QString *error);

// True when `path` (a file or a folder) is owned by administrators or SYSTEM and its access list
// grants no one else any right to change it. Elsewhere always true. `why` names what failed.
bool isElevatedOnly(const QString &path, QString *why);

// Wine maps access lists to Unix modes and keeps no owner: nothing there can be read back as set.
bool accessListsAreReadable();

} // namespace update_folders

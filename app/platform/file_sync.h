#pragma once

class QFileDevice;
class QString;

namespace platform {

// Pushes what was written to the file down to the disk.
bool syncToDisk(QFileDevice &file);
// Owner-only access: 0600 for files, 0700 for folders. No-op where the system has no such modes.
bool restrictToOwner(const QString &path, bool isDirectory);

} // namespace platform

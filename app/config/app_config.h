#pragma once

#include <QString>

#include <optional>

// Service addresses of this deployment: "config.ini" in the working folder, else built-in defaults.
// Read once per process; editing the file takes effect at the next start.
class AppConfig {
public:
    static QString zemblyBaseUrl();
    static QString lianlianPasswordPageUrl();
    static QString lianlianSigninPageUrl();

    // The first non-empty value of `key` in "config.ini"; nothing when absent or unreadable.
    static std::optional<QString> _readIniValue(const QString &key);

    // Forgets cached values so tests can read another file.
    static void resetForTests();
};

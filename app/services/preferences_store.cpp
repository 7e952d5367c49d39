#include "services/preferences_store.h"

#include "utils/startup_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <memory>
#include <stdexcept>

namespace {

std::unique_ptr<PreferencesStore> &slot()
{
    static std::unique_ptr<PreferencesStore> store;
    return store;
}

QString defaultFilePath()
{
    // The host names the application Quorvex/Veltaro, so this is <roaming app data>/Quorvex/Veltaro.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/preferences.json");
}

} // namespace

PreferencesStore &PreferencesStore::instance()
{
    auto &store = slot();
    if (!store)
        store = std::make_unique<PreferencesStore>(defaultFilePath());
    return *store;
}

void PreferencesStore::setInstanceFileForTests(const QString &filePath)
{
    slot() = std::make_unique<PreferencesStore>(filePath);
}

PreferencesStore::PreferencesStore(QString filePath) : m_filePath(std::move(filePath)) {}

Json PreferencesStore::load() const
{
    QFile file(m_filePath);
    if (!file.exists())
        return Json::object();
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("preferences file cannot be opened");
    const auto document = json_read::parse(file.readAll());
    if (!document || !document->is_object()) {
        // A damaged file must not stop the app; its values are lost, defaults apply.
        startup_log::post(QStringLiteral("Preferences"),
                          QStringLiteral("preferences file is damaged; defaults apply: ") + m_filePath);
        return Json::object();
    }
    return *document;
}

void PreferencesStore::save(const Json &document) const
{
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("preferences file cannot be written");
    const std::string text = document.dump(2);
    file.write(text.data(), qint64(text.size()));
    if (!file.commit())
        throw std::runtime_error("preferences file cannot be written");
}

QCoro::Task<std::optional<Json>> PreferencesStore::get(QString key)
{
    const Json document = load();
    const auto it = document.find(key.toStdString());
    if (it == document.end())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> PreferencesStore::set(QString key, Json value)
{
    Json document = load();
    document[key.toStdString()] = std::move(value);
    save(document);
    co_return;
}

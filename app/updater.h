// The update check: fetches a small version file from the update server over
// HTTPS inside the GUI thread's event loop, compares its build number with
// the program's own and collects the announcements of other versions.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

#include "app/version_file.h"

class QNetworkAccessManager;
class QNetworkReply;
class QSettings;
struct UpdaterSettings;

class Updater : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kVersion = "2.4.1.575";
    static constexpr std::int64_t kBuild = 575;
    static constexpr const char* kVersionFilePath = "/site/files/DecimoraVexoVersionMac.txt";
    // A larger answer is not a version file.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;

    Updater(QObject* parent, UpdaterSettings* settings);
    // A pending check is aborted without checkFinished.
    ~Updater() override;

    // Group "updater" of the settings store.
    void loadSettings();
    void loadSettings(QSettings& store);
    void saveSettings();
    void saveSettings(QSettings& store);
    void storeCheckDate();

    // Starts a check unless one is pending.
    void check();
    bool pending() const { return reply != nullptr; }
    // Whether an update server is set; none is unless the settings name one.
    bool configured() const { return !server.trimmed().isEmpty(); }

    // The address of the version file on server: empty when server is not an
    // https URL with a host.
    static QUrl versionFileUrl(const QString& server);

    // The tests shorten the transfer time-out.
    int transferTimeoutMs = 30000;

    QNetworkAccessManager* network = nullptr;
    QNetworkReply* reply = nullptr;
    QByteArray answer;
    std::uint8_t failed = 0;
    std::uint8_t newerVersion = 0;
    std::uint8_t otherVersionsChanged = 0;
    std::uint8_t due = 0;
    UpdaterSettings* settings = nullptr;
    QString versionText;
    QStringList otherVersions;
    // The update server, "server" in the settings.
    QString server;

signals:
    void checkFinished();

private slots:
    void readResponseHeader();
    void readAnswer();
    void httpRequestFinished();

private:
    void failAndAbort();
};

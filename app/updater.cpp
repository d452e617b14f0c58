// The update check and the reading of the version file.
#include "app/updater.h"

#include <QDate>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

#include <memory>

#include "app/options.h"

namespace {

constexpr int kMaxAnnouncements = 4;
// Counting the leading ">".
constexpr int kMaxAnnouncementLength = 79;

// Four decimal integers joined by "."; the last one, or -1.
std::int64_t buildNumber(const QString& version) {
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return -1;
    std::int64_t build = -1;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 18)
            return -1;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return -1;
        build = part.toLongLong();
    }
    return build;
}

}  // namespace

VersionFile parseVersionFile(const QByteArray& body) {
    VersionFile file;
    const qsizetype nul = body.indexOf('\0');
    const QString text = QString::fromLatin1(nul < 0 ? body : body.left(nul));
    const QStringList lines = text.split(QLatin1Char('\n'));

    QString first = lines.value(0);
    while (first.size() > 2 && (first.endsWith(QLatin1Char('\r')) || first.endsWith(QLatin1Char('\n'))))
        first.chop(1);
    file.versionText = first.mid(first.lastIndexOf(QLatin1Char(' ')) + 1);
    if (!file.versionText.isEmpty())
        file.build = buildNumber(file.versionText);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        QString line = lines[i];
        // The lines of a file written with CR LF end in CR here.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.startsWith(QLatin1Char('>')))
            break;
        if (line.size() <= kMaxAnnouncementLength && file.announcements.size() < kMaxAnnouncements)
            file.announcements.append(line.mid(1));
    }
    return file;
}

bool announcementsChanged(const QStringList& stored, const QStringList& fresh) {
    if (stored.size() == fresh.size())
        return stored != fresh;
    return !fresh.isEmpty();
}

Updater::Updater(QObject* parent, UpdaterSettings* settings) : QObject(parent), settings(settings) {}

Updater::~Updater() {
    if (reply) {
        QNetworkReply* pendingReply = reply;
        reply = nullptr;
        pendingReply->disconnect(this);
        pendingReply->abort();
        delete pendingReply;
    }
}

void Updater::loadSettings() {
    const std::unique_ptr<QSettings> store = openSettingsStore();
    loadSettings(*store);
}

void Updater::loadSettings(QSettings& store) {
    const QDate today = QDate::currentDate();
    store.beginGroup(QStringLiteral("updater"));
    settings->check = store.value("check", true).toBool();
    settings->nDays = updateIntervalDays(store.value("nDays", 7).toInt());
    QDate date = today.addDays(-500);
    if (store.contains("checkDate")) {
        date = store.value("checkDate").toDate();
        if (!date.isValid())
            date = today;
    }
    const QVariant stored = store.value("otherVersions");
    otherVersions = stored.canConvert<QStringList>() ? stored.toStringList() : QStringList();
    if (otherVersions.size() > kMaxAnnouncements)
        otherVersions.clear();
    server = store.value("server").toString();
    store.endGroup();
    due = settings->check && today >= date.addDays(settings->nDays) ? 1 : 0;
}

void Updater::saveSettings() {
    const std::unique_ptr<QSettings> store = openSettingsStore();
    saveSettings(*store);
}

void Updater::saveSettings(QSettings& store) {
    store.beginGroup(QStringLiteral("updater"));
    store.setValue("check", settings->check);
    store.setValue("nDays", settings->nDays);
    // An emptied list leaves the stored one in place.
    if (!otherVersions.isEmpty())
        store.setValue("otherVersions", otherVersions);
    store.endGroup();
}

void Updater::storeCheckDate() {
    const std::unique_ptr<QSettings> store = openSettingsStore();
    store->beginGroup(QStringLiteral("updater"));
    store->setValue("checkDate", QDate::currentDate());
    store->endGroup();
}

QUrl Updater::versionFileUrl(const QString& server) {
    QUrl url(server.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        url.hasQuery() || url.hasFragment())
        return QUrl();
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1String(kVersionFilePath));
    return url;
}

void Updater::check() {
    if (reply)
        return;
    failed = 0;
    newerVersion = 0;
    otherVersionsChanged = 0;
    answer.clear();

    const QUrl url = versionFileUrl(server);
    // Names under .invalid never resolve: no lookup is made for them.
    const QString host = url.host().toLower();
    if (url.isEmpty() || host == QLatin1String("invalid") || host.endsWith(QLatin1String(".invalid"))) {
        failed = 1;
        QMetaObject::invokeMethod(this, &Updater::checkFinished, Qt::QueuedConnection);
        return;
    }

    if (!network)
        network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(transferTimeoutMs);
    reply = network->get(request);
    connect(reply, &QNetworkReply::metaDataChanged, this, &Updater::readResponseHeader);
    connect(reply, &QNetworkReply::readyRead, this, &Updater::readAnswer);
    connect(reply, &QNetworkReply::finished, this, &Updater::httpRequestFinished);
}

void Updater::readResponseHeader() {
    if (!reply || sender() != reply)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.toInt();
    const bool acceptable = !status.isValid() || code == 200 || (code >= 300 && code < 400);
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!acceptable || (length.isValid() && length.toLongLong() > kMaxAnswerBytes))
        failAndAbort();
}

void Updater::readAnswer() {
    if (!reply || sender() != reply)
        return;
    answer += reply->read(kMaxAnswerBytes + 1 - answer.size());
    if (answer.size() > kMaxAnswerBytes)
        failAndAbort();
}

void Updater::failAndAbort() {
    failed = 1;
    answer.clear();
    // Aborting delivers finished, with the error set.
    reply->abort();
}

void Updater::httpRequestFinished() {
    auto* done = qobject_cast<QNetworkReply*>(sender());
    if (!done || done != reply)
        return;
    reply = nullptr;
    done->disconnect(this);
    done->deleteLater();

    // Only a final 200 counts: redirects are followed by the network layer.
    const int status = done->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!failed && done->error() == QNetworkReply::NoError && status == 200) {
        answer += done->read(kMaxAnswerBytes + 1 - answer.size());
        if (answer.size() > kMaxAnswerBytes)
            failed = 1;
    } else {
        failed = 1;
    }
    if (failed) {
        answer.clear();
        emit checkFinished();
        return;
    }

    versionText.clear();
    const VersionFile file = parseVersionFile(answer);
    answer.clear();
    versionText = file.versionText;
    newerVersion = file.build > kBuild ? 1 : 0;
    otherVersionsChanged = announcementsChanged(otherVersions, file.announcements) ? 1 : 0;
    otherVersions = file.announcements;
    emit checkFinished();
}

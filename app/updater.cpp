// The update check.
#include "app/updater.h"

#include <QDate>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

#include <memory>

#include "app/options.h"
#include "app/version_file.h"

// settings is borrowed, not owned: the destructor does not delete it, and loading and saving go
// through this pointer.
Updater::Updater(QObject* parent, UpdaterSettings* settings) : QObject(parent), settings(settings) {}

Updater::~Updater() {
    if (reply) {
        QNetworkReply* pendingReply = reply;
        // abort delivers finished at once. Clearing reply and disconnecting beforehand keep
        // httpRequestFinished from emitting checkFinished out of the destructor.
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
    // With no stored date the last check counts as 500 days old, so the first one is due for any
    // interval up to that.
    QDate date = today.addDays(-500);
    if (store.contains("checkDate")) {
        date = store.value("checkDate").toDate();
        // An unreadable date counts as today, so with an interval of a day or more no check is
        // due.
        if (!date.isValid())
            date = today;
    }
    const QVariant stored = store.value("otherVersions");
    otherVersions = stored.canConvert<QStringList>() ? stored.toStringList() : QStringList();
    // parseVersionFile never yields more than kMaxAnnouncements entries, so a longer stored list
    // is dropped whole rather than cut.
    if (otherVersions.size() > kMaxAnnouncements)
        otherVersions.clear();
    server = store.value("server").toString();
    store.endGroup();
    // With nDays 7 a check becomes due again on the seventh day after the last one, and stays due
    // from then on.
    due = settings->check && today >= date.addDays(settings->nDays) ? 1 : 0;
}

void Updater::saveSettings() {
    const std::unique_ptr<QSettings> store = openSettingsStore();
    saveSettings(*store);
}

// Writes neither the check date, which storeCheckDate stores, nor the server, which is only read.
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
    // StrictMode makes a malformed address invalid instead of letting Qt repair it.
    QUrl url(server.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        url.hasQuery() || url.hasFragment())
        return QUrl();
    // kVersionFilePath starts with its own slash, so trailing ones are removed first: a server
    // path of /a// becomes /a before the two are joined.
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1String(kVersionFilePath));
    return url;
}

// Each check started ends in one checkFinished, unless the object is destroyed first. The flags
// are cleared at the start, but versionText and otherVersions keep their old values until a new
// answer has been parsed.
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
        // Queued, so that the signal arrives after check has returned, as it does for an answer
        // from the network. reply stays null here, so pending() is false meanwhile.
        QMetaObject::invokeMethod(this, &Updater::checkFinished, Qt::QueuedConnection);
        return;
    }

    if (!network)
        network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to http.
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
    // Runs before the body is complete, to give up early. A missing status or a redirect passes
    // for now, since httpRequestFinished insists on a final 200.
    const bool acceptable = !status.isValid() || code == 200 || (code >= 300 && code < 400);
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!acceptable || (length.isValid() && length.toLongLong() > kMaxAnswerBytes))
        failAndAbort();
}

void Updater::readAnswer() {
    if (!reply || sender() != reply)
        return;
    // Reads at most one byte beyond the limit: with 65536 bytes collected it still asks for 1, and
    // a size of 65537 then shows that the answer is too long.
    answer += reply->read(kMaxAnswerBytes + 1 - answer.size());
    if (answer.size() > kMaxAnswerBytes)
        failAndAbort();
}

void Updater::failAndAbort() {
    // Must be set before the abort, which runs httpRequestFinished before it returns. That slot
    // also clears reply, so nothing may use reply after the abort.
    failed = 1;
    answer.clear();
    // Aborting delivers finished, with the error set.
    reply->abort();
}

void Updater::httpRequestFinished() {
    auto* done = qobject_cast<QNetworkReply*>(sender());
    if (!done || done != reply)
        return;
    // Cleared before checkFinished is emitted, so that a slot connected to it can start the next
    // check. done stays usable below, because deleteLater waits for the event loop.
    reply = nullptr;
    done->disconnect(this);
    done->deleteLater();

    // Only a final 200 counts: redirects are followed by the network layer.
    const int status = done->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!failed && done->error() == QNetworkReply::NoError && status == 200) {
        // Takes what has arrived since the last readyRead, under the same limit.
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
    // Must come before the next assignment, which overwrites the list compared against.
    otherVersionsChanged = announcementsChanged(otherVersions, file.announcements) ? 1 : 0;
    otherVersions = file.announcements;
    emit checkFinished();
}

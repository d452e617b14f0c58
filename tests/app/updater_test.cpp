// The update check: reading version files, the stored settings, and whole
// checks of the window against a local HTTPS server on 127.0.0.1 whose
// certificate is made when the tests start.
#include "app/updater.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/action_set.h"
#include "app/main_window.h"
#include "app/options.h"
#include "app/window_resources.h"
#include "panels/log_pane.h"
#include "support/gui_wait.h"
#include "support/version_file_samples.h"

// Readable failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
// GoogleTest finds PrintTo through the namespace of its argument, so both overloads have to stand
// where Qt's types do. A list of "a" and "b" prints as "a|b".
inline void PrintTo(const QStringList& list, std::ostream* out) { PrintTo(list.join("|"), out); }
QT_END_NAMESPACE

namespace {

// ---- the version file -------------------------------------------------------

TEST(VersionFileTest, FirstLineGivesTheVersion) {
    for (const decimora_test::VersionFileSample& c : decimora_test::firstLineSamples()) {
        const VersionFile file = parseVersionFile(QByteArray::fromStdString(c.body));
        EXPECT_EQ(file.versionText, QString::fromLatin1(c.version)) << c.body;
        EXPECT_EQ(file.build, c.build) << c.body;
    }
}

TEST(VersionFileTest, AnnouncementsAreTheFirstFourShortOnes) {
    const VersionFile file = parseVersionFile(QByteArray::fromStdString(decimora_test::kAnnouncementsFile));
    // substr(1) drops the first character of the sample, as parsing drops the ">" that starts an
    // announcement line.
    EXPECT_EQ(file.announcements, QStringList({"one", "three", "four",
                                               QString::fromStdString(decimora_test::kLongestAnnouncement.substr(1))}));

    // The first line without ">" ends the announcements, so ">late" is not picked up after it.
    EXPECT_EQ(parseVersionFile("v 1.2.3.4\nnot an announcement\n>late\n").announcements, QStringList());
    // The length is given because of the NUL inside: 10 bytes for the first line and 5 for the
    // rest. Parsing stops at the NUL, so "b" is not read.
    EXPECT_EQ(parseVersionFile(QByteArray("v 1.2.3.4\n>a\0>b", 15)).announcements, QStringList({"a"}));
}

TEST(VersionFileTest, ChangedAnnouncements) {
    // An empty fresh list counts as no change even when something was stored, while a list that
    // merely got shorter does count as one.
    struct Case {
        QStringList stored, fresh;
        bool changed;
    } cases[] = {
        {{"a", "b"}, {"a", "b"}, false},
        {{"a", "b"}, {"a", "c"}, true},
        {{"a", "b"}, {"a"}, true},
        {{}, {"a"}, true},
        {{"a", "b"}, {}, false},
        {{}, {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(announcementsChanged(c.stored, c.fresh), c.changed)
            << c.stored.join(',').toStdString() << " / " << c.fresh.join(',').toStdString();
}

// ---- the stored settings -----------------------------------------------------

class UpdaterSettingsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Opens the same file anew on each call, so what one object wrote when it was destroyed is
    // what the next one reads. The INI file in the temporary folder keeps the user's real settings
    // out of it.
    std::unique_ptr<QSettings> store() {
        return std::make_unique<QSettings>(dir.filePath("s.conf"), QSettings::IniFormat);
    }
    // The value reaches the file when s is destroyed at the end. Keys stored earlier stay, so a
    // test can build up its file call by call.
    void put(const char* key, const QVariant& value) {
        auto s = store();
        s->beginGroup("updater");
        s->setValue(key, value);
    }
};

TEST_F(UpdaterSettingsTest, DefaultsAndRepairs) {
    UpdaterSettings settings;
    // The updater fills the settings through this pointer, so they are declared first and outlive
    // it.
    Updater updater(nullptr, &settings);
    updater.loadSettings(*store());
    EXPECT_TRUE(settings.check);
    EXPECT_EQ(settings.nDays, 7);
    EXPECT_TRUE(updater.due) << "no check date: due at the first start";
    EXPECT_TRUE(updater.server.isEmpty()) << "no update server unless one is set";

    // 14 is not an accepted interval and falls back to 7. The due dates tested below show that 1
    // and 30 are kept.
    put("nDays", 14);
    put("otherVersions", 12);
    updater.loadSettings(*store());
    EXPECT_EQ(settings.nDays, 7);
    // A number stored where a list belongs may read as nothing or as one text; either is fine as
    // long as the loading copes with it.
    EXPECT_TRUE(updater.otherVersions.isEmpty() || updater.otherVersions == QStringList({"12"}));

    put("nDays", "garbage");
    // A date that can't be read differs from a missing one: the missing date above made a check
    // due, this one does not.
    put("checkDate", "not a date");
    updater.loadSettings(*store());
    EXPECT_EQ(settings.nDays, 7);
    EXPECT_FALSE(updater.due) << "an invalid date reads as today";
}

TEST_F(UpdaterSettingsTest, DueDate) {
    const QDate today = QDate::currentDate();
    // The interval is inclusive: with 7 days, a check 6 days ago is not yet due and one 7 days ago
    // is. With the check switched off, even 100 days make nothing due.
    struct Case {
        bool check;
        int nDays;
        int daysAgo;
        bool due;
    } cases[] = {
        {true, 7, 6, false}, {true, 7, 7, true}, {true, 1, 1, true}, {true, 1, 0, false},
        {true, 30, 29, false}, {true, 30, 30, true}, {false, 7, 100, false},
    };
    for (const Case& c : cases) {
        // All three keys are overwritten in every pass, so no case sees values of the one before.
        put("check", c.check);
        put("nDays", c.nDays);
        put("checkDate", today.addDays(-c.daysAgo));
        UpdaterSettings settings;
        Updater updater(nullptr, &settings);
        updater.loadSettings(*store());
        EXPECT_EQ(bool(updater.due), c.due) << c.check << " " << c.nDays << " " << c.daysAgo;
    }
}

TEST_F(UpdaterSettingsTest, SavingKeepsAStoredListWhenEmptied) {
    UpdaterSettings settings;
    Updater updater(nullptr, &settings);
    settings.check = false;
    settings.nDays = 30;
    updater.otherVersions = {"x 1.0", "y 2.0"};
    updater.saveSettings(*store());
    // Saving an empty list must leave the stored one alone; the two entries read back below come
    // from the first save.
    updater.otherVersions.clear();
    updater.saveSettings(*store());

    UpdaterSettings read;
    // A second updater with its own settings, so the values checked can only have come from the
    // file.
    Updater again(nullptr, &read);
    again.loadSettings(*store());
    EXPECT_FALSE(read.check);
    EXPECT_EQ(read.nDays, 30);
    EXPECT_EQ(again.otherVersions, QStringList({"x 1.0", "y 2.0"}));
}

TEST(UpdaterUrlTest, OnlyHttpsWithAHost) {
    // An empty url means the server is refused: any scheme but https, a missing host or a text
    // that is no valid address. A slash at the end of the server is not doubled in the path.
    struct Case {
        const char* server;
        const char* url;
    } cases[] = {
        {"https://updates.example.org", "https://updates.example.org/site/files/DecimoraVexoVersionMac.txt"},
        {"https://127.0.0.1:8443/", "https://127.0.0.1:8443/site/files/DecimoraVexoVersionMac.txt"},
        {"http://updates.example.org", ""},
        {"ftp://updates.example.org", ""},
        {"https://", ""},
        {"updates.example.org", ""},
        {"", ""},
        {"https://a b", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Updater::versionFileUrl(QString::fromLatin1(c.server)).toString(), QString::fromLatin1(c.url))
            << c.server;
}

// ---- no update server -------------------------------------------------------

TEST(NoUpdateServer, NothingRunsAtStartAndTheCommandSaysWhere) {
    initWindowResources();
    openSettingsStore()->clear();  // a fresh install: a check is due
    auto window = std::make_unique<Decimora>();
    // Whatever a check would have queued has been delivered.
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->updateCheck()->pending());
    EXPECT_FALSE(window->logShell()->textEdit()->toPlainText().contains("Check for updates"))
        << window->logShell()->textEdit()->toPlainText().toStdString();

    QString text, informative;
    Qt::TextFormat format = Qt::AutoText;
    // trigger() doesn't return while the message box is open. The timer fires inside the box's own
    // event loop, copies its texts and accepts it, so the variables are filled once trigger() is
    // back.
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            informative = box->informativeText();
            format = box->textFormat();
            box->accept();
        }
    });
    answer.start();
    QAction* action = window->actionSet().actionCheckForUpdates;
    action->trigger();
    EXPECT_EQ(text, QString("No update server is configured."));
    EXPECT_TRUE(informative.contains("\"server\" in the group [updater]")) << informative.toStdString();
    EXPECT_TRUE(informative.contains(openSettingsStore()->fileName())) << informative.toStdString();
    // As plain text, the settings file's path is shown as it is and can't be taken for markup.
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_TRUE(action->isEnabled());
    // A missing server is told in the box alone and is not logged as a failed check.
    EXPECT_FALSE(window->logShell()->textEdit()->toPlainText().contains("Check for updates failed."));
}

// ---- checks against a local server -----------------------------------------

using decimora_test::drainEvents;

// Runs the event loop until done().
bool waitFor(const std::function<bool()>& done) {
    return decimora_test::waitUntil(done);
}

// Three self-signed certificates with their keys. ok stays false unless all three were made, and
// SetUp() checks it before any test of this group runs.
struct Certificates {
    QTemporaryDir dir;
    QSslCertificate trusted, untrusted, wrongHost;
    QSslKey trustedKey, untrustedKey, wrongHostKey;
    bool ok = false;

    // Lets the openssl program write key and certificate as files, then reads both back. Returns
    // false when the program can't be started, takes longer than a minute or fails, or when a file
    // can't be read.
    bool make(const QString& name, const QString& altName, QSslCertificate& cert, QSslKey& key,
              const QString& subject = "/CN=127.0.0.1") {
        const QString keyPath = dir.filePath(name + ".key");
        const QString certPath = dir.filePath(name + ".pem");
        QProcess openssl;
        // -nodes leaves the key without a passphrase, so QSslKey can read it directly. The
        // alternative name is what a client compares with the host it connects to.
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                  subject, "-addext", "subjectAltName=" + altName, "-keyout", keyPath,
                                  "-out", certPath});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return false;
        QFile certFile(certPath), keyFile(keyPath);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return false;
        cert = QSslCertificate(certFile.readAll());
        key = QSslKey(keyFile.readAll(), QSsl::Rsa);
        // Data that can't be parsed gives a null object and no error, so this is checked here.
        return !cert.isNull() && !key.isNull();
    }

    Certificates() {
        ok = make("trusted", "IP:127.0.0.1", trusted, trustedKey) &&
             make("untrusted", "IP:127.0.0.1", untrusted, untrustedKey) &&
             make("wrong", "DNS:elsewhere.example", wrongHost, wrongHostKey, "/CN=elsewhere.example");
        if (ok) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            // Replaces the accepted authorities for every connection of the process made
            // afterwards. The wrong-host certificate is on the list on purpose, so that its name
            // alone can make it fail; the untrusted one is left out and fails for its issuer.
            config.setCaCertificates({trusted, wrongHost});
            QSslConfiguration::setDefaultConfiguration(config);
        }
    }
};

Certificates& certificates() {
    // Made once, at the first call, and shared by all tests, since making the keys takes time. The
    // first call comes from LocalServer's member initialisers, before SetUp() runs.
    static Certificates made;
    return made;
}

// An HTTPS server on 127.0.0.1 that answers each request with the raw
// response its route gives (an empty one: never answer).
class LocalServer : public QTcpServer {
public:
    // Must be set before a request comes in, since calling an empty std::function throws.
    std::function<QByteArray(const QByteArray& path)> route;
    // Read anew for each connection, so a test can swap certificate and key between two checks.
    QSslCertificate cert = certificates().trusted;
    QSslKey key = certificates().trustedKey;
    int requests = 0;
    // Keeps every connection open after the response, as a transfer still under way.
    bool holdOpen = false;

    // Port 0 lets the system pick a free one, so tests don't collide with other programs; url()
    // reads it back.
    bool start() { return listen(QHostAddress::LocalHost, 0); }
    // The address is given as a number because the trusted certificate is issued for that IP.
    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()); }

protected:
    // Takes the raw descriptor and wraps it in a QSslSocket, as QTcpServer by itself would make an
    // unencrypted one.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(cert);
        socket->setPrivateKey(key);
        // Collects the bytes of one connection across several readyRead signals. Both lambdas
        // share it, and the disconnected handler frees it.
        auto* request = new QByteArray;
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            // A request may arrive in pieces, so nothing is answered before the blank line that
            // ends its headers.
            const qsizetype end = request->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Counts each complete request, including those that get no answer; the tests with a
            // silent server wait on this.
            ++requests;
            // The second word of the request line: "GET /newer/site HTTP/1.1" gives "/newer/site".
            // value() gives an empty path when there is none.
            const QByteArray path = request->split(' ').value(1);
            request->clear();
            const QByteArray response = route(path);
            if (response.isEmpty())
                return;
            // The write is only queued here; disconnectFromHost() sends what is pending before it
            // closes.
            socket->write(response);
            // The announced billion bytes are not sent. The connection stays open in that case, so
            // the check can't fail merely because the server hung up.
            if (!holdOpen && !response.contains("Content-Length: 1000000000"))
                socket->disconnectFromHost();
        });
        // deleteLater() and not delete, because the socket is still in the middle of emitting this
        // signal.
        connect(socket, &QSslSocket::disconnected, socket, [socket, request] {
            delete request;
            socket->deleteLater();
        });
        // Comes after both connections, so that no signal of the handshake or the request is
        // missed.
        socket->startServerEncryption();
    }
};

// Content-Length is computed from the body. Extra headers must each end in "\r\n", since the blank
// line is appended right behind them.
QByteArray response(int status, const QByteArray& body, const QByteArray& headers = {}) {
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

// What one check showed.
struct Seen {
    QStringList log;
    bool box = false;
    QString text, informative;
    // informativeFormat keeps AutoText if the label isn't found in the box, and the comparison
    // with PlainText then fails.
    Qt::TextFormat format = Qt::AutoText, informativeFormat = Qt::AutoText;
    bool actionEnabledDuringCheck = true;
    bool checkDateStored = false;
};

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certificates().ok) << "openssl could not make the test certificates";
        initWindowResources();
        openSettingsStore()->clear();
        ASSERT_TRUE(server.start());
    }

    // Stores server and check switch, makes a window (a check at start when
    // automatic), or triggers the action; answers the box.
    Seen run(const QString& serverUrl, bool byUser, int timeoutMs = 30000,
             const QStringList& storedAnnouncements = {}) {
        {
            // This block closes the store before the window is made, so the window finds the
            // values written.
            auto store = openSettingsStore();
            store->beginGroup("updater");
            store->setValue("server", serverUrl);
            // In an automatic run the switch is on, and with no check date stored a check is due
            // as the window is made. In a run by the user it is off, so the trigger's check is the
            // only one.
            store->setValue("check", !byUser);
            if (!storedAnnouncements.isEmpty())
                store->setValue("otherVersions", storedAnnouncements);
        }
        Seen seen;
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen.box = true;
            seen.text = box->text();
            seen.informative = box->informativeText();
            seen.format = box->textFormat();
            // QMessageBox has no getter for the format of its informative text, so the label is
            // looked up under the name Qt gives it.
            if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
                seen.informativeFormat = label->textFormat();
            box->accept();
        });
        answer.start();

        auto window = std::make_unique<Decimora>();
        window->updateCheck()->transferTimeoutMs = timeoutMs;
        int finished = 0;
        // Connecting after the window is made is early enough even for an automatic check, since
        // its end is reported later, from the event loop. That also holds for servers refused
        // without any request.
        QObject::connect(window->updateCheck(), &Updater::checkFinished, [&finished] { ++finished; });
        QAction* action = window->actionSet().actionCheckForUpdates;
        if (byUser) {
            EXPECT_TRUE(action->isEnabled());
            action->trigger();
        }
        // Read before the event loop runs again, so it shows the action as it is while the check
        // is pending. It is expected to be disabled for automatic checks too.
        seen.actionEnabledDuringCheck = action->isEnabled();
        // The timer keeps running during this wait and closes the box, without which the check
        // could not come to its end.
        EXPECT_TRUE(waitFor([&] { return finished > 0; }));
        EXPECT_TRUE(action->isEnabled());
        seen.log = window->logShell()->textEdit()->toPlainText().split('\n');
        auto store = openSettingsStore();
        // The date is read back from the store, not from the updater, so it shows what the next
        // start would find.
        seen.checkDateStored = store->value("updater/checkDate").toDate() == QDate::currentDate();
        return seen;
    }

    LocalServer server;
};

const QString kStarted = "Check for updates has been started.";
const QString kFailed = "Check for updates failed.";
const QString kFailedBox = kFailed + "\n\nPlease check your Internet connection or firewall settings.";
const QString kUpToDate = "Check for updates: Decimora Vexo Lite is up to date.";
const QString kNewer = "New version of Decimora Vexo Lite is available.\n  New version: 2.4.1.580\n"
                       "  Current version: 2.4.1.575";
const QString kVisit = "Please visit https://decimora.invalid/\nfor the latest version.";

// The log's lines after the start line (an entry may span several lines).
QStringList after(const QStringList& log, const QString& line) {
    // Without a start line the result is a text that matches no expectation and is easy to spot in
    // the failure.
    const qsizetype at = log.indexOf(line);
    return at < 0 ? QStringList{"<no start line>"} : log.mid(at + 1).join('\n').split('\n');
}

TEST_F(UpdateCheckTest, Answers) {
    const QByteArray newer = "Decimora Vexo Lite 2.4.1.580\r\n";
    const QByteArray current = "Decimora Vexo Lite 2.4.1.575\r\n";
    // The first part of the path picks the behaviour: a server set to base + "/newer" is asked for
    // "/newer/site/files/DecimoraVexoVersionMac.txt".
    server.route = [&](const QByteArray& path) -> QByteArray {
        const QByteArray file = "/site/files/DecimoraVexoVersionMac.txt";
        if (path == "/newer" + file)
            return response(200, newer);
        if (path == "/current" + file)
            return response(200, current);
        // The second announcement looks like markup, to show that log and box give it letter by
        // letter.
        if (path == "/announce" + file)
            return response(200, current + ">Decimora Pro 3.0\r\n><b>x</b>\r\n");
        if (path == "/both" + file)
            return response(200, newer + ">Decimora Pro 3.0\n");
        // The error answers carry a newer version in their body, so a check that ignored the
        // status would report it.
        if (path == "/missing" + file)
            return response(404, "Decimora Vexo Lite 2.4.1.580\n");
        if (path == "/broken" + file)
            return response(500, "Decimora Vexo Lite 2.4.1.580\n");
        if (path == "/moved" + file)
            return response(301, newer, "Location: /newer" + file + "\r\n");
        // The redirect leaves https for http and must be refused, while "/moved" stays on https
        // and is followed.
        if (path == "/plain" + file)
            return response(302, newer, "Location: http://127.0.0.1:" +
                                            QByteArray::number(server.serverPort()) + "/newer" + file + "\r\n");
        // The explicit length carries the array past the NUL in fourth place. Content without a
        // readable version counts as up to date, not as a failure.
        if (path == "/garbage" + file)
            return response(200, QByteArray("\x01\x02\xff\0 2.4.1.999", 12));
        if (path == "/empty" + file)
            return response(200, "");
        // 70 KiB without a Content-Length, so the excess shows only while the data comes in;
        // "/huge" announces its size at the start.
        if (path == "/big" + file)
            return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(70 * 1024, 'a');
        if (path == "/huge" + file)
            return "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n" + newer;
        return response(404, "");
    };
    const QString base = server.url();
    // A box for an automatic check is expected just where there is news, whereas a check by the
    // user ends in a box in every case. storesDate is false for the failures, so a failed check
    // stays due at the next start.
    struct Case {
        QString server;
        QStringList log;  // after the start line
        QString box, informative;
        bool boxForAutomatic;
        bool storesDate;
    } cases[] = {
        {base + "/newer", {kNewer}, kNewer, kVisit, true, true},
        {base + "/current", {kUpToDate}, kUpToDate, "", false, true},
        {base + "/announce",
         {"Other versions of Decimora are also available:\n  Decimora Pro 3.0\n  <b>x</b>"},
         "Other versions of Decimora are also available:\n  Decimora Pro 3.0\n  <b>x</b>", kVisit, true, true},
        {base + "/both",
         {kNewer, "Other version of Decimora is also available:\n  Decimora Pro 3.0"},
         kNewer + "\n\nOther version of Decimora is also available:\n  Decimora Pro 3.0", kVisit, true, true},
        {base + "/missing", {kFailed}, kFailedBox, "", false, false},
        {base + "/broken", {kFailed}, kFailedBox, "", false, false},
        {base + "/moved", {kNewer}, kNewer, kVisit, true, true},
        {base + "/plain", {kFailed}, kFailedBox, "", false, false},
        {base + "/garbage", {kUpToDate}, kUpToDate, "", false, true},
        {base + "/empty", {kUpToDate}, kUpToDate, "", false, true},
        {base + "/big", {kFailed}, kFailedBox, "", false, false},
        {base + "/huge", {kFailed}, kFailedBox, "", false, false},
        {"http://127.0.0.1:1/newer", {kFailed}, kFailedBox, "", false, false},
        {"not a server", {kFailed}, kFailedBox, "", false, false},
    };
    for (const Case& c : cases) {
        for (bool byUser : {false, true}) {
            SCOPED_TRACE((c.server + (byUser ? " by the user" : " automatic")).toStdString());
            // Needed in each pass: the date stored by a successful check would keep the next
            // automatic one from being due, and run() would wait for a check that never starts.
            openSettingsStore()->clear();
            const Seen seen = run(c.server, byUser);
            EXPECT_FALSE(seen.actionEnabledDuringCheck);
            // Entries such as kNewer span three lines, so the expected list is split into single
            // lines like the log.
            EXPECT_EQ(after(seen.log, kStarted), c.log.join('\n').split('\n'));
            EXPECT_EQ(seen.box, byUser || c.boxForAutomatic);
            if (seen.box) {
                EXPECT_EQ(seen.text, c.box);
                EXPECT_EQ(seen.informative, c.informative);
                EXPECT_EQ(seen.format, Qt::PlainText);
                // A box without informative text has no such label whose format could be compared.
                if (!c.informative.isEmpty()) {
                    EXPECT_EQ(seen.informativeFormat, Qt::PlainText);
                }
            }
            EXPECT_EQ(seen.checkDateStored, c.storesDate);
        }
    }
}

TEST_F(UpdateCheckTest, StoredAnnouncementsAreNotReportedAgain) {
    server.route = [](const QByteArray&) {
        return response(200, "Decimora Vexo Lite 2.4.1.575\r\n>Decimora Pro 3.0\r\n");
    };
    // The stored list equals the one the server sends, so the announcement is neither logged nor
    // shown, and an automatic check without news opens no box.
    const Seen seen = run(server.url(), false, 30000, {"Decimora Pro 3.0"});
    EXPECT_EQ(after(seen.log, kStarted), QStringList({kUpToDate}));
    EXPECT_FALSE(seen.box);
}

TEST_F(UpdateCheckTest, RefusedCertificatesAndPortsFail) {
    // Listens just long enough to learn a free port and closes again, so nothing answers at that
    // address.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString closedUrl = QStringLiteral("https://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    // The server would offer a newer version, so a connection that was wrongly accepted would show
    // in the log.
    server.route = [](const QByteArray&) { return response(200, "Decimora Vexo Lite 2.4.1.580\r\n"); };

    struct Case {
        const char* name;
        const QSslCertificate* cert;
        const QSslKey* key;
        bool useClosedPort;
    } cases[] = {
        {"untrusted", &certificates().untrusted, &certificates().untrustedKey, false},
        {"wrong host", &certificates().wrongHost, &certificates().wrongHostKey, false},
        {"closed port", &certificates().trusted, &certificates().trustedKey, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openSettingsStore()->clear();
        // Takes effect for the next connection, as the server reads both members when one comes
        // in.
        server.cert = *c.cert;
        server.key = *c.key;
        const Seen seen = run(c.useClosedPort ? closedUrl : server.url(), true);
        EXPECT_EQ(after(seen.log, kStarted), QStringList({kFailed}));
        EXPECT_EQ(seen.text, kFailedBox);
        EXPECT_FALSE(seen.checkDateStored);
    }
}

TEST_F(UpdateCheckTest, ASilentServerTimesOut) {
    // An empty response means no answer at all; the check can end only through the 500 ms timeout
    // given below.
    server.route = [](const QByteArray&) { return QByteArray(); };
    const Seen seen = run(server.url(), true, 500);
    EXPECT_EQ(after(seen.log, kStarted), QStringList({kFailed}));
    EXPECT_EQ(seen.text, kFailedBox);
}

TEST_F(UpdateCheckTest, ASecondTriggerWhilePendingAsksNothing) {
    server.route = [](const QByteArray&) { return QByteArray(); };
    {
        auto store = openSettingsStore();
        store->setValue("updater/server", server.url());
        store->setValue("updater/check", false);
    }
    auto window = std::make_unique<Decimora>();
    // Long enough that the first check can't time out while the test is still looking at it.
    window->updateCheck()->transferTimeoutMs = 60000;
    window->checkForUpdates();
    // Waits until the request has arrived, so the second trigger meets a check that is truly under
    // way.
    ASSERT_TRUE(waitFor([&] { return server.requests == 1; }));
    const QNetworkReply* first = window->updateCheck()->reply;
    window->checkForUpdates();
    // Refused on the spot: the same request stays the only one.
    EXPECT_EQ(window->updateCheck()->reply, first);
    // Gives a second request the chance to reach the server, so that a count of 1 means something.
    drainEvents();
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(window->logShell()->textEdit()->toPlainText().count(kStarted), 1);
    EXPECT_TRUE(window->updateCheck()->pending());
    // Closing with the check pending shows nothing.
    window.reset();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The window closes while the answer is coming in: the transfer is aborted with the
// window, no box and no finished signal reach what is gone.
TEST_F(UpdateCheckTest, ACheckMidTransferIsAbortedAtClose) {
    // Otherwise the server would hang up after its short answer and end the check before the
    // window closes.
    server.holdOpen = true;
    server.route = [](const QByteArray&) {
        // Announces 4000 bytes and sends 19, so the transfer has begun but can't complete.
        return QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\nDecimora 2.4.1.580\n");
    };
    {
        auto store = openSettingsStore();
        store->setValue("updater/server", server.url());
        store->setValue("updater/check", false);
    }
    auto window = std::make_unique<Decimora>();
    window->show();
    int finished = 0;
    QObject::connect(window->updateCheck(), &Updater::checkFinished, [&finished] { ++finished; });
    window->checkForUpdates();
    // Some bytes must have arrived, so that the close falls into the transfer and not before it.
    ASSERT_TRUE(waitFor([&] { return !window->updateCheck()->answer.isEmpty(); }));
    EXPECT_TRUE(window->updateCheck()->pending());
    EXPECT_TRUE(window->close());
    window.reset();
    // Delivers whatever is still queued after the window is gone, so a late signal or box would
    // show up below.
    drainEvents();
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(UpdateCheckTest, NoCheckAtStartWhenSwitchedOff) {
    // Would report a newer version if it were asked, so a check started by mistake would not go
    // unnoticed.
    server.route = [](const QByteArray&) { return response(200, "x 2.4.1.580\n"); };
    {
        auto store = openSettingsStore();
        store->setValue("updater/server", server.url());
        store->setValue("updater/check", false);
    }
    auto window = std::make_unique<Decimora>();
    // A check would have started with the window.
    EXPECT_FALSE(window->updateCheck()->pending());
    drainEvents();
    EXPECT_EQ(server.requests, 0);
    EXPECT_FALSE(window->logShell()->textEdit()->toPlainText().contains(kStarted));
}

}  // namespace

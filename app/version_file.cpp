// Reading the update check's version file: see version_file.h.
#include "app/version_file.h"

namespace {

// Counting the leading ">".
constexpr int kMaxAnnouncementLength = 79;

// Four decimal integers joined by "."; the last one, or -1.
std::int64_t buildNumber(const QString& version) {
    // split keeps empty parts, so "1..2.3" also has four; the loop below refuses the empty one.
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return -1;
    std::int64_t build = -1;
    for (const QString& part : parts) {
        // Any 18 digits fit into 64 bits, so toLongLong cannot overflow.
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
    // Without a space lastIndexOf gives -1, and mid(0) takes the whole line.
    file.versionText = first.mid(first.lastIndexOf(QLatin1Char(' ')) + 1);
    if (!file.versionText.isEmpty())
        file.build = buildNumber(file.versionText);

    // The first line without ">" ends the list, while one that is too long is only skipped. The
    // limit of 79 leaves 78 characters of text after the ">".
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
    // Entries are compared in order, so a mere reordering counts as a change. Two stored and one
    // fresh is a change as well, two stored and none fresh is not.
    if (stored.size() == fresh.size())
        return stored != fresh;
    return !fresh.isEmpty();
}

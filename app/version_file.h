// The version file of the update check: what its lines say, read without
// the network or a window so that it can be tested and fuzzed on its own.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// The most announcements of other versions that a file gives and the
// settings keep.
constexpr int kMaxAnnouncements = 4;

// What a version file says.
struct VersionFile {
    // The text after the last space of line 1 (the whole line without one).
    QString versionText;
    // The build number when versionText is four decimal integers, else -1.
    std::int64_t build = -1;
    // The announcements of other versions, without their ">".
    QStringList announcements;
};

// Reads a version file: 8-bit text up to its first NUL, split at LF.
VersionFile parseVersionFile(const QByteArray& body);

// Whether fresh announcements differ from the stored ones so that they are
// worth reporting: any differing entry at the same length, or a list of
// another length that is not empty.
bool announcementsChanged(const QStringList& stored, const QStringList& fresh);

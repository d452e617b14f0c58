// libFuzzer target: the update check's version file, and the comparison of
// its announcements with stored ones.
#include <cstdint>

#include "app/version_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const VersionFile file =
        parseVersionFile(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    static const QStringList stored = {QStringLiteral("one"), QStringLiteral("two")};
    announcementsChanged(stored, file.announcements);
    return 0;
}

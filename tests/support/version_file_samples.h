// Version files of the update check as the tests read them, shared with the
// writer of the version-file fuzz target's seeds (fuzz/write_version_seeds.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace decimora_test {

struct VersionFileSample {
    std::string body;
    // What line 1 gives: the version text and its build number (-1: none).
    const char* version;
    std::int64_t build;
};

inline std::vector<VersionFileSample> firstLineSamples() {
    using namespace std::string_literals;
    return {
        {"Decimora Vexo Lite 2.4.1.580\r\n", "2.4.1.580", 580},
        {"Decimora Vexo Lite 2.4.1.575\r\n", "2.4.1.575", 575},
        {"Decimora Vexo Lite 2.4.1", "2.4.1", -1},
        {"Decimora a.b.c.d\n", "a.b.c.d", -1},
        {"2.4.1.600", "2.4.1.600", 600},
        {"Decimora 2.4.1.590\0 2.4.1.999"s, "2.4.1.590", 590},
        {"Decimora 2.4.1.5x0\n", "2.4.1.5x0", -1},
        {"Decimora 2.4..1.590", "2.4..1.590", -1},
        {"Decimora 99999999999999999999.0.0.1", "99999999999999999999.0.0.1", -1},
        {"", "", -1},
        {"\xff\xfe\x01\x02 binary", "binary", -1},
    };
}

// Announcements of other versions: five short ones, an 80-character one
// between them (skipped), an empty line that ends the list, and one after it.
inline const std::string kLongAnnouncement = ">" + std::string(79, 'y');
inline const std::string kLongestAnnouncement = ">" + std::string(78, 'z');
inline const std::string kAnnouncementsFile = "Decimora Vexo Lite 2.4.1.575\r\n>one\r\n" + kLongAnnouncement +
                                              "\r\n>three\r\n>four\n" + kLongestAnnouncement +
                                              "\n>six\n\n>after the end\n";

}  // namespace decimora_test

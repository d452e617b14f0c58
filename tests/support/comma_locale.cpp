// Builds a tiny comma-decimal locale: only LC_NUMERIC is defined, so
// localedef needs no locale sources from the system.
#include "support/comma_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/support.h"

namespace decimora_test {

namespace {

std::string& localeDir() {
    static std::string dir;
    return dir;
}

bool buildLocale() {
    if (!localeDir().empty())
        return true;
    const std::string dir = makeTempDir();
    if (dir.empty())
        return false;
    const std::string source = dir + "/comma.src";
    FILE* file = std::fopen(source.c_str(), "w");
    if (file == nullptr)
        return false;
    std::fputs(
        "comment_char %\nescape_char /\nLC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\n"
        "grouping 3;3\nEND LC_NUMERIC\n",
        file);
    std::fclose(file);
    // -c: the other categories are missing on purpose.
    const std::string command = "localedef -c -i " + source + " " + dir + "/xx_XX >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1)
        return false;
    localeDir() = dir;
    return true;
}

}  // namespace

bool useCommaNumericLocale() {
    if (!buildLocale())
        return false;
    setenv("LOCPATH", localeDir().c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "xx_XX") == nullptr)
        return false;
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    return std::string(text) == "1,5";
}

void restoreNumericLocale() {
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
}

}  // namespace decimora_test

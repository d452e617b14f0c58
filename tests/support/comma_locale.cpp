// Builds a tiny comma-decimal locale: only LC_NUMERIC is defined, so
// localedef needs no locale sources from the system.
#include "support/comma_locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "support/support.h"

namespace decimora_test {

CommaNumericLocale::CommaNumericLocale() {
    dir_ = makeTempDir();
    if (dir_.empty())
        return;
    const std::string source = dir_ + "/comma.src";
    FILE* file = std::fopen(source.c_str(), "w");
    if (file == nullptr)
        return;
    std::fputs(
        "comment_char %\nescape_char /\nLC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\n"
        "grouping 3;3\nEND LC_NUMERIC\n",
        file);
    std::fclose(file);
    // -c: the other categories are missing on purpose (localedef then warns
    // and exits with 1, but writes the locale).
    const std::string command = "localedef -c -i " + source + " " + dir_ + "/xx_XX >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1)
        return;
    setenv("LOCPATH", dir_.c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "xx_XX") == nullptr)
        return;
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    active_ = std::string(text) == "1,5";
}

CommaNumericLocale::~CommaNumericLocale() {
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    if (!dir_.empty()) {
        const std::string command = "rm -rf '" + dir_ + "'";
        (void)std::system(command.c_str());
    }
}

}  // namespace decimora_test

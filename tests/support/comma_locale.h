// A process locale whose decimal point is ',' (as in German), built with
// localedef at test time, for checking that number parsing ignores it.
#pragma once

#include <string>

namespace decimora_test {

// Switches LC_NUMERIC to a comma-decimal locale for its lifetime, and back
// to "C" (removing the built locale) when it goes.
class CommaNumericLocale {
public:
    CommaNumericLocale();
    ~CommaNumericLocale();
    // False when no such locale could be made; the caller then skips.
    bool active() const { return active_; }

    CommaNumericLocale(const CommaNumericLocale&) = delete;
    CommaNumericLocale& operator=(const CommaNumericLocale&) = delete;

private:
    std::string dir_;
    bool active_ = false;
};

}  // namespace decimora_test

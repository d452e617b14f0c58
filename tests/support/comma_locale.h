// A process locale whose decimal point is ',' (as in German), built with
// localedef at test time, for checking that number parsing ignores it.
#pragma once

namespace decimora_test {

// Switches LC_NUMERIC to a comma-decimal locale; false when none can be made
// (the caller then skips). Restore with restoreNumericLocale.
bool useCommaNumericLocale();
void restoreNumericLocale();

}  // namespace decimora_test

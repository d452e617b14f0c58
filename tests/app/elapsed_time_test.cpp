/*
 * Checks the text given for a number of seconds: two decimals throughout, minutes and hours
 * joining once reached, and 59.996 rounding up to "60.00 sec" without turning into a minute.
 */
#include <gtest/gtest.h>

#include "app/elapsed_time.h"

TEST(FormatElapsedTime, SecondsMinutesAndHours) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0.0, "0.00 sec"},       {3.25, "3.25 sec"},       {59.996, "60.00 sec"},
        {61.5, "1:01.50"},       {125.3, "2:05.30"},       {3725.3, "1:02:05.30"},
        {3600.0, "1:00:00.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatElapsedTime(c.seconds).toStdString(), c.text) << c.seconds;
}

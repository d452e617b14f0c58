/*
 * Splits the seconds into hours, minutes and a fractional rest and picks one of three layouts by
 * size.
 */
#include "app/elapsed_time.h"

#include <cstdint>

QString formatElapsedTime(double seconds) {
    const std::int64_t s = std::int64_t(seconds);
    // The seconds within the minute, with the fraction.
    const double rest = seconds - double(s) + double(s % 60);
    const std::int64_t h = s / 3600;
    // For 3725.3 seconds h is 1, m is 62 - 60 = 2 and rest is 5.3.
    const std::int64_t m = s / 60 - 60 * h;
    if (s >= 3600 || s <= -3600)
        return QString("%1:").arg(h) + QString("%1:").arg(m, 2, 10, QChar('0')) +
               QString("%1").arg(rest, 5, 'f', 2, QChar('0'));
    if (m != 0)
        return QString("%1:").arg(m) + QString("%1").arg(rest, 5, 'f', 2, QChar('0'));
    return QString("%1 sec").arg(rest, 0, 'f', 2);
}

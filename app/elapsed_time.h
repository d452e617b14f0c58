// Elapsed seconds as the log and the progress dialog print them.
#pragma once

#include <QString>

// "3.25 sec" below a minute, "1:01.50" below an hour, "1:02:05.30" beyond.
QString formatElapsedTime(double seconds);

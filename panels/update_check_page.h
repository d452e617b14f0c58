// The "Update Check" page of the preferences, made by one function so that
// the dialog needs to know no more of it than its widget and its load and
// save steps.
#pragma once

#include <functional>

class QWidget;
struct UpdaterSettings;

struct UpdateCheckPage {
    QWidget* widget = nullptr;
    std::function<void()> load;
    std::function<void()> save;
};

// The page for settings, a child of parent.
UpdateCheckPage makeUpdateCheckPage(QWidget* parent, UpdaterSettings* settings);

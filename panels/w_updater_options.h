// The "Update Check" page of the preferences: whether and how often the
// program looks for a newer version.
#pragma once

#include <QWidget>

#include "ui_w_updater_options.h"

struct UpdaterSettings;

class WUpdaterOptions : public QWidget {
    Q_OBJECT
public:
    WUpdaterOptions(QWidget* parent, UpdaterSettings* settings);

    void load();
    void save();

    Ui::WUpdaterOptionsClass ui;

private:
    UpdaterSettings* settings;
};

// The "Joining" page of the preferences: the thresholds of the join commands.
#pragma once

#include <QWidget>

#include "panels/number_field.h"
#include "ui_w_join.h"

struct JoinOptions;
struct Options;

class WJoin : public QWidget {
    Q_OBJECT
public:
    WJoin(QWidget* parent, Options* options);

    void load();
    void save();
    void showValues(const JoinOptions& values);

    Ui::WJoinClass ui;

public slots:
    void on_checkJoinVerticesNormalThreshold_toggled(bool checked);
    void on_pushButtonReset_clicked();

private:
    ThresholdFields fields() const;

    Options* options;
};

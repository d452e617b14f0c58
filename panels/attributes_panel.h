// The "Properties" dock: the General and Simplification pages of the scene
// tree's selection, each under a button that folds it away.
#pragma once

#include <QWidget>

class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QSpacerItem;
class WAttribsGeneral;
class WAttribsSimplification;
class Workspace;

class WAttribs : public QWidget {
    Q_OBJECT
public:
    WAttribs(QWidget* parent, Workspace* workspace);

    Workspace* workspace;
    QVBoxLayout* outerLayout = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* contentLayout = nullptr;
    QToolButton* buttonGeneral = nullptr;
    WAttribsGeneral* pageGeneral = nullptr;
    QToolButton* buttonSimplification = nullptr;
    WAttribsSimplification* pageSimplification = nullptr;

public slots:
    void onWorkspaceSelectionChanged();
    void on_buttonGeneral_clicked();
    void on_buttonSimplification_clicked();

private:
    QToolButton* sectionButton(const QString& text);
};

/*
 * Builds a scrollable column of two foldable sections, each a button with a page below it, and
 * keeps both pages in step with the selection. The constructor creates the widgets and connects
 * the buttons. A click then goes through its slot to toggleSection, while a selection change is
 * handed on to both pages, folded or not.
 */
#include "panels/attributes_panel.h"

#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "panels/general_attributes_page.h"
#include "panels/simplification_attributes_page.h"
#include "view/button_icon_size.h"

namespace {

void toggleSection(QToolButton* button, QWidget* page) {
    // Asks whether the page would show if its parent did. Plain visibility is also false while the
    // whole panel is hidden, and would then take an open page for a folded one.
    const bool open = !page->isVisibleTo(page->parentWidget());
    page->setVisible(open);
    button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
}

}  // namespace

WAttribs::WAttribs(QWidget* parent, Workspace* workspace) : QWidget(parent), workspace(workspace) {
    outerLayout = new QVBoxLayout(this);
    outerLayout->setSpacing(0);
    outerLayout->setContentsMargins(0, 2, 0, 0);
    scrollArea = new QScrollArea(this);
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::NoFrame);
    outerLayout->addWidget(scrollArea);
    content = new QWidget(scrollArea);
    contentLayout = new QVBoxLayout(content);
    contentLayout->setSpacing(0);
    contentLayout->setContentsMargins(0, 0, 0, 0);

    // sectionButton parents the button to content, so content has to exist by now.
    buttonGeneral = sectionButton(QStringLiteral("General"));
    buttonGeneral->setObjectName(QStringLiteral("buttonGeneral"));
    pageGeneral = new WAttribsGeneral(content, workspace);
    buttonSimplification = sectionButton(QStringLiteral("Simplification"));
    buttonSimplification->setObjectName(QStringLiteral("buttonSimplification"));
    pageSimplification = new WAttribsSimplification(content, workspace);
    contentLayout->addWidget(buttonGeneral);
    contentLayout->addWidget(pageGeneral);
    contentLayout->addWidget(buttonSimplification);
    contentLayout->addWidget(pageSimplification);
    // Takes up the spare height, so that folded sections stay together at the top.
    contentLayout->addStretch();
    scrollArea->setWidget(content);

    connect(buttonGeneral, &QToolButton::clicked, this, &WAttribs::on_buttonGeneral_clicked);
    connect(buttonSimplification, &QToolButton::clicked, this, &WAttribs::on_buttonSimplification_clicked);
}

QToolButton* WAttribs::sectionButton(const QString& text) {
    auto* button = new QToolButton(content);
    button->setText(text);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setArrowType(Qt::DownArrow);
    // Three quarters of the icon size, multiplied first to keep the integer division exact for
    // longer: 24 gives 18.
    const int side = 12 * buttonIconSize / 16;
    button->setIconSize(QSize(side, side));
    return button;
}

void WAttribs::onWorkspaceSelectionChanged() {
    pageGeneral->onWorkspaceSelectionChanged();
    pageSimplification->onWorkspaceSelectionChanged();
}

void WAttribs::on_buttonGeneral_clicked() {
    toggleSection(buttonGeneral, pageGeneral);
}

void WAttribs::on_buttonSimplification_clicked() {
    toggleSection(buttonSimplification, pageSimplification);
}

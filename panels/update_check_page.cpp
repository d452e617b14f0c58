#include "panels/update_check_page.h"

#include <QLabel>
#include <QVBoxLayout>

// Until the update-check page exists: a plain page that edits nothing.
UpdateCheckPage makeUpdateCheckPage(QWidget* parent, UpdaterSettings*) {
    UpdateCheckPage page;
    page.widget = new QWidget(parent);
    page.widget->setObjectName(QStringLiteral("WUpdaterOptionsPlaceholder"));
    auto* layout = new QVBoxLayout(page.widget);
    layout->addWidget(new QLabel(QObject::tr("Automatic update checks are not available yet."), page.widget));
    layout->addStretch();
    page.load = [] {};
    page.save = [] {};
    return page;
}

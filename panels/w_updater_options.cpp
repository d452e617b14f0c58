// The update-check page: loads and saves the two update-check settings.
#include "panels/w_updater_options.h"

#include "app/options.h"

// Moves the update-check settings between the page's widgets and the settings object it was
// handed, which must outlive the page. load fills the widgets from that object and save writes
// them back.
WUpdaterOptions::WUpdaterOptions(QWidget* parent, UpdaterSettings* settings)
    : QWidget(parent), settings(settings) {
    ui.setupUi(this);
    ui.labelPrivacy->setText(tr("Privacy statement:\n%1 anonymously retrieves a file with the most recent version "
                                "number from the %2 server without sending any private data to the server.")
                                 .arg(QStringLiteral("Decimora Vexo Lite"), QStringLiteral("Orvelan")));
}

void WUpdaterOptions::load() {
    // An interval other than 7 or 30 shows as daily, so a stored 14 selects radioDay and the next
    // save writes 1.
    QRadioButton* radio = settings->nDays == 7    ? ui.radioWeek
                          : settings->nDays == 30 ? ui.radioMonth
                                                  : ui.radioDay;
    radio->setChecked(true);
    ui.groupAutoCheck->setChecked(settings->check);
}

void WUpdaterOptions::save() {
    settings->check = ui.groupAutoCheck->isChecked();
    settings->nDays = ui.radioMonth->isChecked() ? 30 : ui.radioWeek->isChecked() ? 7 : 1;
}

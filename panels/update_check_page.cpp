// Makes the update-check page for the preferences dialog.
#include "panels/update_check_page.h"

#include "panels/w_updater_options.h"

UpdateCheckPage makeUpdateCheckPage(QWidget* parent, UpdaterSettings* settings) {
    auto* options = new WUpdaterOptions(parent, settings);
    UpdateCheckPage page;
    page.widget = options;
    page.load = [options] { options->load(); };
    page.save = [options] { options->save(); };
    return page;
}

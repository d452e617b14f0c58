// The Preferences command: the dialog on the document's options, and what an
// accepted dialog changes in the window.
#include "app/document.h"
#include "app/main_window.h"
#include "panels/w_options.h"

void Decimora::options() {
    options(11);
}

void Decimora::options(int page) {
    WOptions dialog(this, &document->options);
    if (page != 11)
        dialog.setCurrentPage(page);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (document->options.doublePrecision != (document->doublePrecision != 0))
        applyPrecisionOption();
    applyDisplayOptions();
    updateAllViews();
}

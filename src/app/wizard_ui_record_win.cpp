// The UI thread's record and the DPI scaling that every layout step uses.
#include "app/wizard_ui_record_win.h"

#include "app/layout.h"

WizardUi g_ui;

int dpi_scale(int n) { return dpi_scale_for(n, g_ui.dpi); }

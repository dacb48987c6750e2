#include "screenshots/screenshot_registry.h"

#include "remote/main_remote_window.h"

#include <QToolButton>

// The main window with a few commands sent to the simulator's pages, and the side panel open
// and pinned so its buttons show.
QUORVANE_SCREENSHOT(Form1, [] {
    if (Screenshots::simulatorHttpPort() != 0) {
        Form1->Edit1->setText(QStringLiteral("127.0.0.1:%1").arg(Screenshots::simulatorHttpPort()));
        Form1->suiButton5Click();
        Form1->suiButton6Click();
    }
    Form1->suiSideChannel1->pinButton()->setChecked(true);
    Form1->suiSideChannel1->open();
    Screenshots::waitUntil([] { return Form1->suiSideChannel1->isOpen(); }, 2000);
    Screenshots::wait(100);
});

#pragma once

#include "skin/skinned_controls.h"
#include "skin/skinned_window.h"
#include "web/web_view.h"

// The neXgen log viewer: shows the dashboard's log page of the console typed in the main window.
class LogViewerWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit LogViewerWindow(QWidget* parent = nullptr);

    // "Load Log File": the main window's address as typed at this moment, with "/log.html".
    void suiButton1Click();

    SuiGroupBox* suiGroupBox1;
    SuiButton* suiButton1;
    PageView* HTTP;
};

extern LogViewerWindow* Form2;

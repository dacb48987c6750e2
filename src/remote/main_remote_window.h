#pragma once

#include "platform/log_pane.h"
#include "platform/skinned_controls.h"
#include "platform/skinned_window.h"

class MainRemoteWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit MainRemoteWindow(QWidget* parent = nullptr);

    // Reads nexgenhttp.ini.
    void formCreate();

    SuiEdit* Edit1;
    LogPane* Memo1;
};

extern MainRemoteWindow* Form1;

#pragma once

#include "platform/skinned_window.h"

class LogViewerWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit LogViewerWindow(QWidget* parent = nullptr);
};

extern LogViewerWindow* Form2;

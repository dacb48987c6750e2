#pragma once

#include "platform/skinned_window.h"

class AboutWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);
};

extern AboutWindow* Form6;

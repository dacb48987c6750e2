#pragma once

#include "platform/skinned_window.h"

class UtilitiesWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit UtilitiesWindow(QWidget* parent = nullptr);
};

extern UtilitiesWindow* Form9;

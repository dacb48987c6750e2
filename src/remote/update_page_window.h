#pragma once

#include "platform/skinned_window.h"

class UpdatePageWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit UpdatePageWindow(QWidget* parent = nullptr);
};

extern UpdatePageWindow* Form10;

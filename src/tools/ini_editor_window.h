#pragma once

#include "platform/skinned_window.h"

class IniEditorWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit IniEditorWindow(QWidget* parent = nullptr);
};

extern IniEditorWindow* Form7;

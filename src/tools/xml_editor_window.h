#pragma once

#include "platform/skinned_window.h"

class XmlEditorWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit XmlEditorWindow(QWidget* parent = nullptr);
};

extern XmlEditorWindow* Form8;

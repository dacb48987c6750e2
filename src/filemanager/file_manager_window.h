#pragma once

#include "platform/log_pane.h"
#include "platform/skinned_controls.h"
#include "platform/skinned_window.h"

// The two FTP windows: Form4 (EvoX) and Form5 (neXgen) are one class with a few differences.
enum class FileManagerKind { Evox, Nexgen };

class FileManagerWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    FileManagerWindow(FileManagerKind kind, QWidget* parent = nullptr);

    FileManagerKind kind() const { return m_kind; }

    // Reads the window's settings file.
    void formCreate();

private:
    FileManagerKind m_kind;
};

extern FileManagerWindow* Form4;
extern FileManagerWindow* Form5;

#pragma once

#include "skin/skinned_controls.h"

// The common layout of the two configuration editors: label, directory field, text pane and
// three buttons (load, save, close) beside them.
struct EditorControls {
    QLabel* label;
    SuiEdit* directory;
    SuiMemo* text;
    SuiButton* load;
    SuiButton* save;
    SuiButton* close;
};

struct EditorButton {
    QString name;
    QString caption;
};

EditorControls buildEditorControls(QWidget* window, const QString& labelText, int labelWidth, bool verticalScrollBar,
                                   const EditorButton& load, const EditorButton& save, const EditorButton& close);

#include "tools/editor_layout.h"

#include <algorithm>

namespace {

// The controls sit on the skinned frame, which starts one pixel in from the window's left edge.
void onFrame(QWidget* w, int left, int top, int width, int height)
{
    place(w, left + 1, top, width, height);
}

} // namespace

EditorControls buildEditorControls(QWidget* window, const QString& labelText, int labelWidth, bool verticalScrollBar,
                                   const EditorButton& load, const EditorButton& save, const EditorButton& close)
{
    EditorControls c{};
    c.label = new QLabel(labelText, window);
    c.label->setObjectName(QStringLiteral("Label1"));
    // Wider when a substitute font needs it, so the instruction is never cut off.
    onFrame(c.label, 8, 32, std::max(labelWidth, c.label->sizeHint().width()), 13);

    c.directory = new SuiEdit(QStringLiteral("suiEdit1"), window);
    c.directory->setText(QStringLiteral("You MUST put a forward slash after the last word...."));
    c.directory->setStyleSheet(QStringLiteral("SuiEdit { border: 1px solid black; } SuiEdit:focus { border-color: #2D30C4; }"));
    // Named by the label above it.
    c.label->setBuddy(c.directory);
    onFrame(c.directory, 8, 48, 465, 19);

    SuiMemo::Options options;
    options.wordWrap = true;
    options.verticalScrollBar = verticalScrollBar;
    c.text = new SuiMemo(QStringLiteral("suiMemo1"), window, options);
    c.text->setAccessibleName(QStringLiteral("File content"));
    c.text->setStyleSheet(QStringLiteral(
        "SuiMemo { border: 1px solid black; background: white; } SuiMemo:focus { border-color: #2D30C4; }"));
    onFrame(c.text, 8, 72, 465, 281);

    auto button = [window](const EditorButton& which, int top) {
        auto* b = new SuiButton(which.name, which.caption, window);
        onFrame(b, 480, top, 80, 27);
        return b;
    };
    c.load = button(load, 48);
    c.save = button(save, 80);
    c.close = button(close, 112);
    // The window opens with the focus on the directory field; Tab goes on down the left column,
    // then down the buttons.
    setTabChain({c.directory, c.text, c.load, c.save, c.close});
    return c;
}

#pragma once

// Accessible interfaces for the skinned controls that paint their own text, so screen readers
// read what is drawn: the title bar's caption, the progress bar's percentage, the link labels;
// and the windows, without the border painted over their children.
namespace Skin {

// Registers them with Qt; safe to call more than once.
void installAccessibility();

} // namespace Skin

// The preview's address in the window's status bar while a preview runs, selectable so it
// can be copied into any browser.
#pragma once

#include "core/bytes.h"

class QMainWindow;
class QLabel;

namespace corvane {

// Shows the address (made on first use: the window has no status bar before a preview), or
// hides it when the address is empty. The label is named "PreviewAddress".
void ShowPreviewAddress(QMainWindow* window, const Bytes& address);
// The label, or nullptr while no preview ran.
QLabel* PreviewAddressLabel(QMainWindow* window);

}  // namespace corvane

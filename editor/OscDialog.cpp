/*
 * Builds the prompt for the OSC destination as an alert window that the caller owns and shows,
 * reads the typed text back through the same editor name, and reports a failed start in a separate
 * warning box.
 */
#include "editor/OscDialog.h"

namespace OscDialog
{
std::unique_ptr<juce::AlertWindow> create (const MarivoParameters& parameters)
{
    auto dialog = std::make_unique<juce::AlertWindow> (title, "Enter multicast and local port UDP connection",
                                                       juce::MessageBoxIconType::InfoIcon, nullptr);
    // The field holds the stored address and port, so confirming it untouched hands the same
    // destination back through entry.
    dialog->addTextEditor (entryField, parameters.oscAddress() + ":" + juce::String (parameters.oscPort()), {}, false);
    dialog->addButton ("Ok", confirmedResult);
    dialog->addButton ("Cancel", cancelledResult);
    return dialog;
}

juce::String entry (juce::AlertWindow& dialog) { return dialog.getTextEditorContents (entryField); }

void showConnectionError()
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle ("Marivo")
                                      .withMessage ("OSC connection error.")
                                      .withButton ("OK"),
                                  nullptr);
}
} // namespace OscDialog

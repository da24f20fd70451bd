#include "editor/AsyncDialog.h"

#include <utility>

AsyncDialog::~AsyncDialog() { window.deleteAndZero(); }

void AsyncDialog::open (std::unique_ptr<juce::AlertWindow> dialog, int cancelResult, std::function<void (juce::AlertWindow&)> confirmed)
{
    window.deleteAndZero();
    if (dialog == nullptr)
        return;

    // The framework deletes the dialog once its callback has run. A dialog deleted before
    // (by a later open, or with its owner) still has its callback run, with nothing to read:
    // the callback then does nothing, and this object, which may be gone, is never touched.
    juce::Component::SafePointer<juce::AlertWindow> shown (dialog.get());
    window = shown;
    dialog.release()->enterModalState (
        true, juce::ModalCallbackFunction::create ([shown, cancelResult, confirmed = std::move (confirmed)] (int result) {
            if (shown != nullptr && result != cancelResult && confirmed != nullptr)
                confirmed (*shown.getComponent());
        }),
        true);
}

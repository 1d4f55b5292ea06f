// Message boxes and questions shown to the user. Windows go through this
// seam so that tests answer with a scripted fake; the application installs
// the Qt implementation (platform/qt). Texts are shown as plain text.
#pragma once

#include <string>

class QWidget;  // the parent of a box in the Qt implementation; never dereferenced here

namespace kv::platform {

enum class eMessageIcon { None, Information, Warning, Error, Question };
enum class eMessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class eMessageAnswer { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
    std::wstring text;
    std::wstring caption;
    eMessageIcon icon = eMessageIcon::Information;
    eMessageButtons buttons = eMessageButtons::Ok;
    QWidget* parent = nullptr;  // null: the application's active window
};

class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    // Shows the box modally and returns the button pressed; a box closed
    // without a choice answers Cancel (or No when there is no Cancel).
    virtual eMessageAnswer Show(const MessageBoxRequest& request) = 0;
};

// The box in use. Without one installed, the text goes to standard error and
// a question gets its cautious answer (Cancel, or No without Cancel).
IMessageBox& GetMessageBox();
// Installs a box (not owned); null restores the default.
void SetMessageBox(IMessageBox* box);

// The default box: the caption and text as one UTF-8 line on standard
// error; returns the cautious answer.
eMessageAnswer ShowOnStandardError(const MessageBoxRequest& request);

// The longest run the box shows without a break opportunity.
constexpr size_t kLongestUnbrokenRun = 60;
// The text as a box shows it: a run of more than `longestRun` characters
// without a blank or line break gets a break opportunity (U+200B) every
// `longestRun` characters, so that the box wraps it instead of growing as
// wide as the text. Only the box's copy gets them: a text logged, stored
// or sent stays as it is.
std::wstring WithBreakOpportunities(const std::wstring& text, size_t longestRun = kLongestUnbrokenRun);
// A copy taken from a box that showed `text` with its break opportunities:
// a part of the shown text (a selection) or a copy holding it whole (the
// box copied with Ctrl+C), without the characters the box added; the
// text's own U+200B stay. Any other copy comes back as it is. `shownAt`, when
// known, is where a selection starts in the shown text (a part may be shown
// at several places, its breaks added at one and the text's own at another).
std::wstring WithoutAddedBreaks(const std::wstring& text, const std::wstring& copied,
                                size_t longestRun = kLongestUnbrokenRun, size_t shownAt = std::wstring::npos);

// The cautious answer of a box that no person answered.
eMessageAnswer UnansweredResult(eMessageButtons buttons);

// Shortcuts over the installed box.
void ShowMessage(const std::wstring& text, const std::wstring& caption,
                 eMessageIcon icon = eMessageIcon::Information, QWidget* parent = nullptr);
bool AskYesNo(const std::wstring& text, const std::wstring& caption, QWidget* parent = nullptr);

}  // namespace kv::platform

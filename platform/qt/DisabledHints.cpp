#include "platform/qt/DisabledHints.h"

#include <QApplication>
#include <QPalette>

namespace kv::platform {

void InstallDisabledHintColour()
{
    // Only this one colour is set: the rest is resolved from the desktop's
    // palette as before.
    QPalette hint;
    hint.setColor(QPalette::Disabled, QPalette::PlaceholderText,
                  QApplication::palette().color(QPalette::Disabled, QPalette::Text));
    QApplication::setPalette(hint);
}

}  // namespace kv::platform

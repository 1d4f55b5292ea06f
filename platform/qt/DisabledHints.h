// The hint text of an empty field (its placeholder) looks disabled when the
// field is: Qt's own palette draws hints half-transparent black in every
// state, darker than a disabled field's text, so a disabled field's hint
// read like text typed into an enabled one.
#pragma once

namespace kv::platform {

// Gives the application's palette the disabled text colour for disabled
// hints; the other colours stay the desktop's. Called once, after the
// application object is made.
void InstallDisabledHintColour();

}  // namespace kv::platform

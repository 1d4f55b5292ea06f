// How the windows run a dialog modally. The program runs exec(); tests and
// the gallery install a runner that plays the person at the dialog instead.
#pragma once

#include <functional>

class QDialog;

// Runs the dialog modally and returns its result (QDialog::Accepted or
// QDialog::Rejected).
int RunModal(QDialog& dialog);
// Installs a runner; an empty one restores exec().
void SetModalRunner(std::function<int(QDialog&)> runner);

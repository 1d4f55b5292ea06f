/*
 * Sends modal dialogs through one replaceable function kept for the whole program, with exec() as
 * the fallback when none is set.
 */
#include "Dialogs/ModalRunner.h"

#include <QDialog>

namespace {

std::function<int(QDialog&)>& Runner()
{
    static std::function<int(QDialog&)> runner;
    return runner;
}

}  // namespace

int RunModal(QDialog& dialog)
{
    if (Runner())
        return Runner()(dialog);
    return dialog.exec();
}

void SetModalRunner(std::function<int(QDialog&)> runner)
{
    Runner() = std::move(runner);
}

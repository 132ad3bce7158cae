/*
 * Turns an exception that got out of a UI handler into a count, a trace line, an error report and
 * a notice to the user, without letting anything escape. Control enters at Handle, which Run calls
 * from its catch block. Handle raises a shared counter, traces the error, reports it, and then
 * calls the installed notice or, if none is set, opens a message box. The counter and the notice
 * are shared by the whole process, while the flag that stops an error from being reported inside
 * another report belongs to one thread. Installing a notice before the first error keeps the
 * message box from appearing.
 */
#include "app/Utilities/ExceptionGuard.h"

#include <QApplication>
#include <QMessageBox>
#include <atomic>

#include "app/MainWindow.h"
#include "app/Utilities/AppSysInfo.h"
#include "app/Utilities/GuardedSlot.h"
#include "common/Diagnostics.h"
#include "common/ErrorUtilities.h"
#include "common/Localization.h"

namespace tessaly::app {

namespace {

// The slot is a local static, so it is built on the first call, and that first construction is
// thread-safe in C++. SetUserNotice can therefore run during the static initialization of another
// source file without meeting an unbuilt slot. Both the setter and Handle must go through this
// function to reach the same object.
GuardedSlot<ExceptionGuard::UserNotice>& Notice() {
    static GuardedSlot<ExceptionGuard::UserNotice> notice;
    return notice;
}

// Atomic because Handle may run on several threads at once, and a plain int would lose increments.
// It is reached through a function for the same reason as the notice slot: it exists as soon as
// anyone asks for it. Nothing here resets it, so a caller that wants the errors of one operation
// compares the value before and after.
std::atomic<int>& Count() {
    static std::atomic<int> count{0};
    return count;
}

// The fallback notice. It opens the box and returns without waiting for an answer, so Handle
// finishes while the box is still on screen. Since it creates a widget, it has to run on the
// thread of the QApplication, as Qt requires for all widgets.
void ShowMessageBox(const std::string& title, const std::string& message) {
    // Widgets need a QApplication. The cast gives null both when no application object exists and
    // when it is only a QCoreApplication, as in a console program. In either case the user sees
    // nothing, and the trace and the report are what remains of the error.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    // Allocated on the heap because the box outlives this function. The main window becomes its
    // parent, which keeps the box above that window and deletes it with the window if the user has
    // not closed it by then.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(message),
                                QMessageBox::Ok, MainWindow::Instance());
    // Closing the box frees it. Without this attribute each dismissed box would stay in memory,
    // hidden, until its parent is destroyed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The object name lets code find the box among the widgets without relying on its translated
    // title.
    box->setObjectName("UnexpectedErrorBox");
    // Uses show rather than exec, because exec would run a nested event loop inside Handle. The
    // handling flag would then stay set until the user answered, and errors raised by other
    // handlers on this thread in the meantime would be traced but not shown.
    box->show();
}

}  // namespace

// Replaces the notice for the whole process, on every thread. An empty function is allowed and
// brings back the message box, because Handle tests the notice before calling it. The notice runs
// on the thread where the error was handled.
void ExceptionGuard::SetUserNotice(UserNotice notice) {
    Notice().Set(std::move(notice));
}

// The count includes errors that were only traced because another one was being reported on the
// same thread, and errors whose report failed. It can therefore be higher than the number of
// notices the user saw.
int ExceptionGuard::Handled() {
    return Count().load();
}

// Works in order of increasing risk: count, trace, report, notice. If a later step throws, the
// earlier ones have already left their record. A worked case: a handler fails, and the notice
// itself runs a guarded handler that fails too. The inner call raises the count from 1 to 2,
// traces its error and returns at the flag, so there are two trace lines but one report and one
// notice.
void ExceptionGuard::Handle(std::string_view where, std::exception_ptr exception) noexcept {
    // An error while reporting an error is only traced.
    thread_local bool handling = false;
    // Counted before anything that can throw and before the flag is tested, so no call is missed.
    ++Count();
    try {
        // Traced ahead of the flag test, since for an error raised during reporting this line is
        // the only record of what happened.
        TESSALY_TRACE_ERROR(std::string(where) + ": " + common::ErrorUtilities::FullText(exception));
        // Leaves with the flag still set. The outer call on this thread owns it and clears it when
        // it is done; clearing it here would let a further error in the same notice start a report
        // of its own.
        if (handling) return;
        handling = true;
        // The report comes before the notice, so an error report has been attempted even if the
        // notice throws. If reporting throws instead, control jumps to the catch block and the
        // user is not told.
        CrashReporter::Report(exception, MainWindow::Instance());
        // Held in a local variable, so the test and the call below use the same function even if
        // another thread installs a different notice in between.
        const UserNotice notice = Notice().Get();
        const std::string title = common::Localization::GetString("UnexpectedErrorTitle");
        // The message of the exception is inserted into the localized text, so the sentence around
        // it follows the application's language while the inserted part is whatever CrashReporter
        // gives for this exception.
        const std::string message = common::Localization::GetString("ErrorOccured", CrashReporter::Message(exception));
        if (notice)
            notice(title, message);
        else
            ShowMessageBox(title, message);
    } catch (...) {
        // Reached when tracing, reporting, looking up the texts or the notice throws. The function
        // is noexcept, so an exception leaving it would end the program; swallowing it here lets
        // the application go on. The text is fixed and does not touch the exception again, since
        // reading it may be what failed.
        TESSALY_TRACE_ERROR("Cannot report an error");
    }
    // Runs after a normal pass and after the catch block alike. If the flag stayed set after a
    // failed report, every later error on this thread would be traced and never shown.
    handling = false;
}

}  // namespace tessaly::app

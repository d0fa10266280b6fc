#pragma once

// The application object: a small layer over QApplication that owns the
// forms, runs the message loop one message at a time, and shows every error
// that a handler raises without ending the loop.

#include "app/Exception.h"
#include "app/Message.h"

#include <QApplication>
#include <QObject>
#include <QString>

#include <functional>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

class QDialog;
class TForm;

// Windows message-box flags and results used by the program.
constexpr int MB_OK = 0x00000000;
constexpr int MB_ICONERROR = 0x00000010;
constexpr int MB_ICONQUESTION = 0x00000020;
constexpr int MB_ICONWARNING = 0x00000030;
constexpr int MB_ICONINFORMATION = 0x00000040;
constexpr int IDOK = 1;

// QApplication with a backstop: an error escaping an event override is shown
// here instead of crossing Qt's event loop.
class TQtApplication : public QApplication
{
public:
    TQtApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

class TApplication
{
public:
    // A unit of work handed to the UI thread by PostMessage.
    using Message = TMessage;

    // Needs a QApplication. Sets the global Application.
    TApplication();
    // Destroys the forms, newest first, and resets their globals to null.
    ~TApplication();
    TApplication(const TApplication &) = delete;
    TApplication &operator=(const TApplication &) = delete;

    void Initialize();

    // Allocates the form, stores it into reference, then runs its
    // constructor, so the constructor already finds its own global. If the
    // constructor throws, reference is reset to null and the error goes on.
    // The first form created becomes the main form. Any further arguments
    // go to the constructor.
    template <class T, class... Args>
    void CreateForm(T *&reference, Args &&...args);

    // Shows the main form and handles messages until termination is taken up.
    void Run();
    // The desktop session is ending (log-off, shutdown): runs the main
    // form's close query, closing window included, and answers whether the
    // session may end. The close event does not run: nothing is saved. The
    // session manager's commit-data request comes here.
    bool EndSessionQuery();
    // A signal asks the program to end (app/Signals.h): the log-off road,
    // the main form's close query with nothing saved, then termination. Open
    // boxes go first, as for the main form's close request, and a Qt dialog
    // of its own loop (a file dialog) is rejected. Ignored while the
    // program's close is on its way.
    void endOnSignal();
    // Posts a quit request; the loop that takes it up records termination.
    void Terminate();
    bool Terminated() const { return terminated_; }
    // What the program answers its caller when it ends (0 unless set).
    void setExitCode(int code) { exitCode_ = code; }
    int exitCode() const { return exitCode_; }

    // Applies one pending message; when none is pending, waits for the next
    // event and handles it. One call applies at most one posted message.
    void HandleMessage();

    // Thread-safe: hands one message to the UI thread and wakes it.
    // Messages are applied in the order posted.
    void PostMessage(Message message);

    TForm *MainForm() const { return mainForm_; }

    // Our boxes: modal for input (no other window takes any while one is
    // up), but not for the program's close: the main form's close request
    // dismisses every open box, and the close runs once the outermost box's
    // loop has returned. No box is shown while that close is on its way, and
    // termination, once taken up, dismisses those still open.
    static int MessageBox(const QString &text, const QString &caption, int flags);
    static void ShowException(const Exception &error);
    // Runs a dialog of ours as MessageBox runs its box; answers its result,
    // QDialog::Rejected when it is dismissed. The dialog has no parent: Qt
    // would block the parent, and drop that window's close request.
    static int execBox(QDialog &box);
    static void dismissBoxes();
    // The window system asks to close form. Answers true when the request is
    // dealt with here, because boxes are up or the program's close is on its
    // way already; false when the form may go on with its close now.
    static bool deferClose(TForm &form);
    static QString ExeName();
    static QString Title();

    // Headless (set before any form shows): no form shows, and a box waits
    // for nobody: "tamor: <caption>: <text>" goes to standard error as one
    // line and the box answers at once (execBox: QDialog::Rejected).
    static void setHeadless(bool headless);
    static bool headless();
    // One line on standard error, "tamor: <text>"; line breaks become blanks.
    static void printLine(const QString &text);

private:
    friend class TMessagePump;

    struct OwnedForm
    {
        TForm *form;
        void *storage;
        std::function<void()> clearReference;
    };
    // One per HandleMessage call in progress: the loop level it runs at and
    // how many messages it applied itself.
    struct Frame
    {
        int loopLevel;
        int applied;
    };

    void adopt(TForm *form);
    bool takeMessage(Message &message);
    void postWake();
    void wakeReceived();
    void quitReceived();

    std::vector<OwnedForm> forms_;
    TForm *mainForm_ = nullptr;
    bool terminated_ = false;
    int exitCode_ = 0;
    bool quitPosted_ = false;

    // Messages in the order posted: a ring that grows when full and never
    // shrinks, so a steady stream of messages allocates nothing.
    class Queue
    {
    public:
        bool empty() const { return count_ == 0; }
        void push(Message &&message);
        Message pop();
        void clear();

    private:
        std::vector<Message> ring_;
        std::size_t head_ = 0;
        std::size_t count_ = 0;
    };

    std::mutex queueMutex_;
    Queue queue_;
    bool wakePosted_ = false; // guarded by queueMutex_
    std::vector<Frame> frames_;
    QObject *pump_ = nullptr;
};

extern TApplication *Application;

// Text that ShowException displays: a "." is appended when the last
// character sorts after ".".
QString exceptionText(const QString &message);

// Shows the error being handled. Call only inside a catch block.
void HandleException() noexcept;

// Runs a handler; whatever it throws is shown and goes no further.
// Answers whether the handler completed.
template <class F>
bool guard(F &&handler) noexcept
{
    try {
        std::forward<F>(handler)();
        return true;
    } catch (...) {
        HandleException();
        return false;
    }
}

// Connects a signal to a handler that runs under guard. A handler that takes
// no arguments may be connected to a signal that has some.
template <class Sender, class Signal, class Handler>
QMetaObject::Connection connectGuarded(const Sender *sender, Signal signal, const QObject *context, Handler handler)
{
    return QObject::connect(sender, signal, context, [handler = std::move(handler)](auto &&...args) mutable -> void {
        guard([&] {
            if constexpr (std::is_invocable_v<Handler &, decltype(args)...>)
                std::invoke(handler, std::forward<decltype(args)>(args)...);
            else
                std::invoke(handler);
        });
    });
}

// Connects a signal to a member handler of the receiver, run under guard.
template <class Sender, class Signal, class Receiver, class R, class... A>
QMetaObject::Connection connectGuarded(const Sender *sender, Signal signal, Receiver *receiver,
                                       R (Receiver::*method)(A...))
{
    return connectGuarded(sender, signal, static_cast<const QObject *>(receiver),
                          [receiver, method](A... args) { (receiver->*method)(args...); });
}

template <class T, class... Args>
void TApplication::CreateForm(T *&reference, Args &&...args)
{
    static_assert(std::is_base_of_v<TForm, T>, "CreateForm makes forms");
    // Reserve the bookkeeping first so nothing can fail after construction.
    forms_.reserve(forms_.size() + 1);
    void *storage = ::operator new(sizeof(T));
    reference = static_cast<T *>(storage);
    T *form = nullptr;
    try {
        form = ::new (storage) T(std::forward<Args>(args)...);
    } catch (...) {
        reference = nullptr;
        ::operator delete(storage);
        throw;
    }
    T **where = &reference;
    forms_.push_back({form, storage, [where] { *where = nullptr; }});
    adopt(form);
}

#include "app/Application.h"

#include "app/Fonts.h"
#include "app/Form.h"
#include "base/ScopeExit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <optional>
#include <utility>

TApplication *Application = nullptr;

namespace {

const QEvent::Type WakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type QuitEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

int currentLoopLevel()
{
    return QThread::currentThread()->loopLevel();
}

// Our boxes now open, the innermost last: their exec calls nest, so they
// return in this order.
std::vector<QDialog *> openBoxes;
// The main form whose close request came while boxes were up, and whether
// a signal asked for it (the log-off road) rather than the window system.
QPointer<TForm> closeWanted;
bool closeBySignal = false;

bool headlessRun = false;

bool inOpenBox(const QWindow *window)
{
    for (const QDialog *box : openBoxes) {
        const QWindow *handle = box->windowHandle();
        if (handle && (handle == window || handle->isAncestorOf(window, QWindow::IncludeTransients)))
            return true;
    }
    return false;
}

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
    case QEvent::Enter:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: return true;
    default: return false;
    }
}

// While a box is up, the other windows get none of the input that Qt keeps
// from a window a modal box blocks. It is taken where the window system
// delivers it, at the window; popups keep theirs, as Qt lets them.
class InputRefusal : public QObject
{
public:
    InputRefusal() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputRefusal() override { QCoreApplication::instance()->removeEventFilter(this); }
    InputRefusal(const InputRefusal &) = delete;
    InputRefusal &operator=(const InputRefusal &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn) {
            // The keyboard goes back to the box, as Qt hands it to the box
            // that blocks a window the window manager activated.
            const auto *window = qobject_cast<const QWindow *>(watched);
            if (window && window->type() != Qt::Popup && !inOpenBox(window) && !openBoxes.empty()) {
                openBoxes.back()->raise();
                openBoxes.back()->activateWindow();
            }
            return false;
        }
        if (event->type() == QEvent::Shortcut) {
            // A key the window behind the box took before the box's turn.
            const auto *widget = qobject_cast<const QWidget *>(watched);
            return !widget || !inOpenBox(widget->window()->windowHandle());
        }
        if (!isInput(event->type()))
            return false;
        const auto *window = qobject_cast<const QWindow *>(watched);
        return window && window->type() != Qt::Popup && !inOpenBox(window);
    }
};

// The road a log-off takes, for a signal: the main form's close query, which
// saves nothing, then termination.
void endAsLogOff()
{
    // A file dialog runs a loop of its own that would keep the program up.
    if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
        dialog->reject();
    if (TForm *form = Application->MainForm())
        guard([form] { form->CloseQuery(); });
    Application->Terminate();
}

// Runs the wanted close once the last box's loop has returned, in the loop
// of whoever showed that box.
void closeWhenBoxesAreGone()
{
    if (!openBoxes.empty() || !closeWanted)
        return;
    QTimer::singleShot(0, closeWanted.data(), [] {
        const QPointer<TForm> form = closeWanted;
        const bool bySignal = std::exchange(closeBySignal, false);
        closeWanted = nullptr;
        if (!form || !Application || Application->Terminated())
            return;
        if (bySignal)
            endAsLogOff();
        else
            guard([&] { form->Close(); });
    });
}

} // namespace

// Receives the wake-ups of posted messages and the quit requests.
class TMessagePump : public QObject
{
public:
    explicit TMessagePump(TApplication *application)
        : application_(application)
    { }

    bool event(QEvent *event) override
    {
        if (event->type() == WakeEvent) {
            application_->wakeReceived();
            return true;
        }
        if (event->type() == QuitEvent) {
            application_->quitReceived();
            return true;
        }
        return QObject::event(event);
    }

private:
    TApplication *application_;
};

TQtApplication::TQtApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // The program ends through TApplication::Terminate only; Qt's own quit on
    // the last closed window would also end nested loops such as message boxes.
    setQuitOnLastWindowClosed(false);
}

bool TQtApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException();
        return false;
    }
}

TApplication::TApplication()
{
    Q_ASSERT_X(!Application, "TApplication", "one application object at a time");
    Application = this;
    QGuiApplication::setQuitOnLastWindowClosed(false);
    installFontSubstitutions();
    pump_ = new TMessagePump(this);
    // Qt's raster engine splits a fill of more than about a hundred rows
    // (the scroll bar's gradient, antialiased shapes) over the global thread
    // pool and waits for the parts. The windows here are small: each
    // hand-over costs more than the fill it shares, so one helper thread
    // takes the parts in turn. Nothing else here uses the pool.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    // Qt 6 leaves the request to the program: without an answer here the
    // session would end under a running program.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QObject::connect(gui, &QGuiApplication::commitDataRequest, pump_, [this](QSessionManager &manager) {
            if (!EndSessionQuery())
                manager.cancel();
        });
    }
}

bool TApplication::EndSessionQuery()
{
    // The answer cannot wait for the boxes' loops: they go from the screen
    // now and return once the query is done.
    dismissBoxes();
    bool allowed = true;
    if (mainForm_)
        guard([&] { allowed = mainForm_->CloseQuery(); });
    return allowed;
}

TApplication::~TApplication()
{
    while (!forms_.empty()) {
        OwnedForm owned = std::move(forms_.back());
        forms_.pop_back();
        if (owned.form == mainForm_)
            mainForm_ = nullptr;
        owned.form->~TForm();
        ::operator delete(owned.storage);
        owned.clearReference();
    }
    // Pending wake-ups and quit requests go with the pump; queued messages are
    // dropped unapplied.
    delete pump_;
    std::lock_guard lock(queueMutex_);
    queue_.clear();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize()
{
    // Nothing to prepare: the Qt application exists already.
}

void TApplication::adopt(TForm *form)
{
    if (!mainForm_)
        mainForm_ = form;
}

void TApplication::Run()
{
    if (!mainForm_)
        return;
    guard([this] { mainForm_->Show(); });
    while (!terminated_) {
        guard([this] { HandleMessage(); });
        // Only this outermost loop may run deferred deletions; nested waits
        // must not delete objects that their callers still use.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void TApplication::Terminate()
{
    quitPosted_ = true;
    QCoreApplication::postEvent(pump_, new QEvent(QuitEvent));
}

void TApplication::endOnSignal()
{
    if (quitPosted_ || terminated_ || closeWanted || (mainForm_ && mainForm_->closeQueryRunning()))
        return;
    if (!openBoxes.empty() && mainForm_) {
        closeWanted = mainForm_;
        closeBySignal = true;
        dismissBoxes();
        return;
    }
    endAsLogOff();
}

void TApplication::quitReceived()
{
    terminated_ = true;
    // Nothing waits for an answer now.
    dismissBoxes();
}

void TApplication::PostMessage(Message message)
{
    bool wake;
    {
        std::lock_guard lock(queueMutex_);
        queue_.push(std::move(message));
        wake = !wakePosted_;
        wakePosted_ = true;
    }
    if (wake)
        postWake();
}

void TApplication::Queue::push(Message &&message)
{
    if (count_ == ring_.size()) {
        std::vector<Message> larger(std::max<std::size_t>(16, 2 * ring_.size()));
        for (std::size_t i = 0; i < count_; ++i)
            larger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
        ring_.swap(larger);
        head_ = 0;
    }
    ring_[(head_ + count_) % ring_.size()] = std::move(message);
    ++count_;
}

TApplication::Message TApplication::Queue::pop()
{
    Message message = std::move(ring_[head_]);
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return message;
}

void TApplication::Queue::clear()
{
    for (Message &message : ring_)
        message.clear();
    head_ = 0;
    count_ = 0;
}

void TApplication::postWake()
{
    QCoreApplication::postEvent(pump_, new QEvent(WakeEvent));
}

bool TApplication::takeMessage(Message &message)
{
    std::lock_guard lock(queueMutex_);
    if (queue_.empty())
        return false;
    message = queue_.pop();
    return true;
}

// One wake-up is on its way whenever the queue holds a message. A wake-up
// applies the oldest message and, if more are queued, posts the next wake-up,
// which Qt dispatches in a later pass of its loop. Inside a HandleMessage call
// that has applied its one message already, the wake-up only passes itself on.
// Outside HandleMessage, and in loops nested inside it (a message box), each
// pass of the loop applies one message.
void TApplication::wakeReceived()
{
    Frame *frame = nullptr;
    if (!frames_.empty() && frames_.back().loopLevel == currentLoopLevel())
        frame = &frames_.back();
    const bool mayApply = !frame || frame->applied == 0;

    Message message;
    bool more;
    {
        std::lock_guard lock(queueMutex_);
        wakePosted_ = false;
        if (mayApply && !queue_.empty())
            message = queue_.pop();
        more = !queue_.empty();
        wakePosted_ = more;
    }
    if (more)
        postWake();
    if (!message)
        return;
    if (frame)
        ++frame->applied;
    guard(message);
}

void TApplication::HandleMessage()
{
    bool pending;
    {
        std::lock_guard lock(queueMutex_);
        pending = !queue_.empty();
    }
    frames_.push_back({currentLoopLevel(), 0});
    const ScopeExit popFrame([this] { frames_.pop_back(); });

    QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents;
    if (!pending)
        flags |= QEventLoop::WaitForMoreEvents;
    QCoreApplication::processEvents(flags);

    // A message was waiting but its wake-up was not dispatched in this pass:
    // apply it here, so a pending message is never passed over. The wake-up
    // stays on its way and finds the next message, if any.
    if (pending && frames_.back().applied == 0) {
        Message message;
        if (takeMessage(message)) {
            ++frames_.back().applied;
            guard(message);
        }
    }
}

QString exceptionText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

int TApplication::MessageBox(const QString &text, const QString &caption, int flags)
{
    if (headlessRun) {
        printLine(caption + QStringLiteral(": ") + text);
        return IDOK;
    }
    QMessageBox box;
    box.setWindowTitle(caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    switch (flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    execBox(box);
    return IDOK;
}

int TApplication::execBox(QDialog &box)
{
    if (headlessRun) {
        const auto *message = qobject_cast<const QMessageBox *>(&box);
        printLine(box.windowTitle() + (message ? QStringLiteral(": ") + message->text() : QString()));
        return QDialog::Rejected;
    }
    if (closeWanted)
        return QDialog::Rejected;
    std::optional<InputRefusal> refusal;
    if (openBoxes.empty())
        refusal.emplace();
    // Modal to no window, so Qt blocks none: Qt drops the window system's
    // close request (Alt+F4) for a blocked window. The input goes nowhere
    // else all the same (InputRefusal).
    box.setWindowModality(Qt::WindowModal);
    openBoxes.push_back(&box);
    const ScopeExit gone([] {
        openBoxes.pop_back();
        closeWhenBoxesAreGone();
    });
    return box.exec();
}

void TApplication::dismissBoxes()
{
    const std::vector<QDialog *> boxes = openBoxes;
    for (auto box = boxes.rbegin(); box != boxes.rend(); ++box)
        (*box)->reject();
}

bool TApplication::deferClose(TForm &form)
{
    if (closeWanted)
        return true;
    if (openBoxes.empty())
        return false;
    // Any other window's close is refused with the rest of its input.
    if (Application && Application->MainForm() == &form) {
        closeWanted = &form;
        dismissBoxes();
    }
    return true;
}

void TApplication::ShowException(const Exception &error)
{
    MessageBox(exceptionText(error.Message()), Title(), MB_OK | MB_ICONERROR);
}

QString TApplication::ExeName()
{
    return QCoreApplication::applicationFilePath();
}

QString TApplication::Title()
{
    return QFileInfo(ExeName()).completeBaseName();
}

void TApplication::setHeadless(bool headless)
{
    headlessRun = headless;
}

bool TApplication::headless()
{
    return headlessRun;
}

void TApplication::printLine(const QString &text)
{
    QString line = QStringLiteral("tamor: ") + text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    // The whole line in one call.
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void HandleException() noexcept
{
    try {
        try {
            throw;
        } catch (const Exception &error) {
            TApplication::ShowException(error);
        } catch (const std::exception &error) {
            TApplication::ShowException(Exception(QString::fromLocal8Bit(error.what())));
        } catch (...) {
            TApplication::ShowException(Exception());
        }
    } catch (...) {
        // Showing the error failed in turn; there is nothing left to tell.
    }
}

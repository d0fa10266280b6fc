/*
 * Gives a top-level Qt window the showing, closing and placing behaviour that the program's forms
 * share. The window system's close event is ignored and handed to Close, which decides alone. On a
 * modal form Close only sets ModalResult; the loop in ShowModal notices it and asks closeModal
 * whether the form may really end. KeepOnScreen corrects the frame's place and, on a hidden form,
 * arms showEvent, after which move and resize events repeat the check once the frame's size has
 * changed.
 */
#include "app/Form.h"

#include "app/Application.h"
#include "app/Placement.h"
#include "base/ScopeExit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPalette>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>

TForm::TForm(QWidget *parent)
    : QMainWindow(parent)
{
    auto *client = new QWidget(this);
    setCentralWidget(client);
    // Forms have the colour of button faces.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);
}

TForm::~TForm() = default;

QWidget *TForm::Client() const
{
    return centralWidget();
}

void TForm::SetClientSize(int width, int height)
{
    const QWidget *menu = menuWidget();
    // The menu bar takes its height out of the window: a client 300 high under a menu bar of 22
    // needs a window of 322.
    resize(width, height + (menu ? menu->sizeHint().height() : 0));
    // Lay out now, so the client has its size before the form is first shown.
    layout()->activate();
}

int TForm::Top() const
{
    return frameGeometry().top();
}

int TForm::Left() const
{
    return frameGeometry().left();
}

// move() places the frame of a window (QWidget::pos includes the frame).
void TForm::SetTop(int top)
{
    move(Left(), top);
}

void TForm::SetLeft(int left)
{
    move(left, Top());
}

void TForm::SetMaximized(bool maximized)
{
    const Qt::WindowStates state = windowState();
    // Only the maximized bit changes, so a minimized or full-screen state is kept.
    setWindowState(maximized ? state | Qt::WindowMaximized : state & ~Qt::WindowMaximized);
}

void TForm::KeepOnScreen()
{
    const QRect frame = frameGeometry();
    const QRect placed = placeInside(frame, screenAreas());
    if (placed.topLeft() != frame.topLeft())
        move(placed.topLeft());
    keepOnShow_ = !isVisible();
    keptFrame_ = frame.size();
}

bool TForm::PositionsKnown()
{
    return platformReportsPositions(QGuiApplication::platformName());
}

void TForm::Show()
{
    if (TApplication::headless())
        return;
    show();
    raise();
    activateWindow();
}

void TForm::ShowInactive()
{
    if (TApplication::headless())
        return;
    const bool was = testAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_ShowWithoutActivating);
    show();
    raise();
    // Put back, so that a later Show activates the window again.
    setAttribute(Qt::WA_ShowWithoutActivating, was);
}

void TForm::Hide()
{
    hide();
}

void TForm::Close()
{
    if (modal_) {
        // No query here: closeModal runs it when the modal loop sees the result.
        ModalResult = mrCancel;
        return;
    }
    if (!CloseQuery())
        return;
    TCloseAction action = caHide;
    FormClose(action);
    if (action == caNone)
        return;
    // For the main form every action but caNone terminates, caMinimize included.
    if (Application && Application->MainForm() == this)
        Application->Terminate();
    else if (action == caHide)
        Hide();
    else if (action == caMinimize)
        showMinimized();
}

bool TForm::CloseQuery()
{
    // A count rather than a flag, since a close query can be entered again while one is running;
    // ScopeExit counts down on an exception too.
    ++closeQueries_;
    const ScopeExit done([this] { --closeQueries_; });
    bool canClose = true;
    FormCloseQuery(canClose);
    return canClose;
}

int TForm::ShowModal()
{
    if (isVisible() || modal_)
        throw EInvalidOperation(QStringLiteral("Cannot make a visible window modal"));
    if (!Application)
        throw EInvalidOperation(QStringLiteral("No application to run a modal window"));
    if (TApplication::headless())
        return mrCancel;

    const Qt::WindowModality previous = windowModality();
    setWindowModality(Qt::ApplicationModal);
    modal_ = true;
    // A result left from an earlier showing would end the loop after its first message.
    ModalResult = mrNone;
    // Runs on return and on an exception alike. The form is hidden before its modality is
    // restored, because Qt applies a changed modality only when a window is next shown.
    const ScopeExit leave([this, previous] {
        hide();
        modal_ = false;
        setWindowModality(previous);
    });

    Show();
    do {
        Application->HandleMessage();
        // Termination bypasses closeModal, so neither the query nor FormClose can hold the form
        // open.
        if (Application->Terminated())
            ModalResult = mrCancel;
        else if (ModalResult != mrNone)
            closeModal();
    } while (ModalResult == mrNone);
    return ModalResult;
}

// A modal form about to end: its close query and close event still decide.
void TForm::closeModal()
{
    try {
        // Starting from caNone lets a refused query and a FormClose that sets caNone share the
        // reset below, which keeps the loop running.
        TCloseAction action = caNone;
        if (CloseQuery()) {
            action = caHide;
            FormClose(action);
        }
        if (action == caNone)
            ModalResult = mrNone;
    } catch (...) {
        // A handler that throws counts as a refusal: the form stays open.
        ModalResult = mrNone;
        HandleException();
    }
}

void TForm::FormCloseQuery(bool &) { }

void TForm::FormClose(TCloseAction &) { }

void TForm::FormShow() { }

void TForm::checkSettledFrame()
{
    // While the size is unchanged the watch stays on. A form checked at 400x300 and now reported
    // as 408x330 gets past this line.
    if (!watchFrame_ || !isVisible() || Maximized() || frameGeometry().size() == keptFrame_)
        return;
    // Cleared first, because the move in KeepOnScreen can come back here through moveEvent.
    watchFrame_ = false;
    KeepOnScreen();
}

void TForm::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    checkSettledFrame();
}

void TForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    checkSettledFrame();
}

void TForm::closeEvent(QCloseEvent *event)
{
    // What becomes of the window is Close's decision, not Qt's.
    event->ignore();
    if (TApplication::deferClose(*this))
        return;
    guard([this] { Close(); });
}

void TForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (keepOnShow_) {
        keepOnShow_ = false;
        watchFrame_ = true;
        // The window system's frame is settled only after the show itself:
        // at once offscreen, with the window manager's next move or resize
        // of the window on a desktop.
        QTimer::singleShot(0, this, [this] { checkSettledFrame(); });
    }
    // Spontaneous show events come from the window system, such as on restoring a minimized
    // window, and do not count as a showing by the program.
    if (!event->spontaneous())
        guard([this] { FormShow(); });
}

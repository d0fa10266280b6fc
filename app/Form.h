#pragma once

// The base of the program's windows: a top-level window with the form
// semantics the program relies on (show, hide, close with its close query
// and close action, modal showing with its own message loop).

#include <QMainWindow>

enum TCloseAction { caNone, caHide, caMinimize };

constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

class TForm : public QMainWindow
{
    Q_OBJECT

public:
    explicit TForm(QWidget *parent = nullptr);
    ~TForm() override;

    // Visible, then to the front. Headless (TApplication::headless), Show,
    // ShowInactive and ShowModal show nothing; ShowModal answers mrCancel.
    void Show();
    // Visible and in front, but the keyboard stays where it is: for a window
    // shown for a moment only. Activating one that is hidden again at once
    // lets the window manager's late focus land on a hidden window, and the
    // window that really has the keyboard then gets none of its shortcuts.
    void ShowInactive();
    void Hide();
    // Modal: ends the modal loop with mrCancel. Otherwise runs CloseQuery;
    // when that agrees, runs the close event with caHide; with the action
    // still set, the main form requests termination and any other form hides.
    void Close();
    // Answers true unless the close-query event says no.
    virtual bool CloseQuery();
    bool closeQueryRunning() const { return closeQueries_ > 0; }
    // Shows the form and runs a message loop until the form closes or
    // termination is taken up (then mrCancel). Input to the other windows is
    // blocked meanwhile; the form is hidden on leaving.
    virtual int ShowModal();

    int ModalResult = mrNone;

    // The area the controls are placed on, below the menu bar if there is one.
    QWidget *Client() const;
    void SetClientSize(int width, int height);

    // The frame's place on the screen, as the window system reports it. The
    // setters place the frame, not the client area, so a place read and set
    // again stays where it was.
    int Top() const;
    int Left() const;
    void SetTop(int top);
    void SetLeft(int left);
    bool Maximized() const { return windowState() & Qt::WindowMaximized; }
    // Maximised takes effect when the window is next shown if it is hidden.
    void SetMaximized(bool maximized);
    // Moves the frame into the work area of the screens if it lies outside
    // all of them (placeInside); a frame that fits stays. Before the form is
    // first shown its frame is its client and menu bar, so it is checked
    // again when first shown, if the window system's frame changed its size.
    void KeepOnScreen();
    // Whether the platform reports where windows are (not Wayland): where it
    // does not, a stored place is kept rather than overwritten.
    static bool PositionsKnown();

protected:
    virtual void FormCloseQuery(bool &CanClose);
    virtual void FormClose(TCloseAction &Action);
    virtual void FormShow();

    // The window system's close command goes through Close, unless boxes
    // are up (TApplication::deferClose).
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // After the first show, until the window system's frame is known: a
    // window manager reports its decorations some time after the show.
    void checkSettledFrame();
    bool watchFrame_ = false;
    void closeModal();

    bool modal_ = false;
    int closeQueries_ = 0; // running, nested ones included
    // Set by KeepOnScreen until the first show: the frame size it checked.
    bool keepOnShow_ = false;
    QSize keptFrame_;
};

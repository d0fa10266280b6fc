#pragma once

// The closing window: shown modally once at shutdown, it counts its progress
// bar up every 200 ms and requests termination on its ninth tick.

#include "app/Form.h"

#include <cstdint>

class QLabel;
class QProgressBar;
class QTimer;

class TForm2 : public TForm
{
    Q_OBJECT

public:
    TForm2();

    QLabel *Label1;
    QProgressBar *ProgressBar1;
    QTimer *Timer1;

protected:
    void FormShow() override;

private:
    void Timer1Timer();
};

extern TForm2 *Form2;

// Next position of ProgressBar1; 0 at program start and never reset.
extern std::int32_t ClosingCounter;
